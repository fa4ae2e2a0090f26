#include "speech.hpp"

#include "speech_rules.hpp"

namespace tolva::shell {
namespace {

// Stops what is being spoken; whether the cancel worked does not matter
// to the caller.
void cancel_speech(const ProcessFunctions& processes, const std::string& program) {
  (void)processes.run_and_wait(program, speech_cancel_arguments(), os::ChildOutput::kInherit);
}

}  // namespace

std::optional<std::string> tts_backend(const ProcessFunctions& processes) {
  const auto status = processes.run_and_wait("which", {kSpeechProgram}, os::ChildOutput::kDiscard);
  if (!status || *status != 0) return std::nullopt;
  return std::string(kSpeechProgram);
}

void tts_available_cached(HostCall& call, const CommandEnvironment& env, SpeechProbeCache& cache) {
  if (!cache.probed) {
    cache.available = tts_backend(env.processes).has_value();
    cache.probed = true;
  }
  call.reply.resolve(cache.available);
}

void tts_available(HostCall& call, const CommandEnvironment& env) {
  // Asked once per process: installing the client later changes nothing
  // until the next start. Only the main thread gets here.
  static SpeechProbeCache cache;
  tts_available_cached(call, env, cache);
}

void tts_speak(HostCall& call, const CommandEnvironment& env) {
  const auto text = required_text(call, "text");
  if (!text) return call.reply.reject(text.error());
  const auto lang = optional_text(call, "lang");
  if (!lang) return call.reply.reject(lang.error());
  const auto rate = optional_f32(call, "rate");
  if (!rate) return call.reply.reject(rate.error());

  const auto program = tts_backend(env.processes);
  if (!program) return call.reply.reject("no tts backend");
  const auto spoken = text_to_speak(*text);
  if (!spoken) return call.reply.resolve(nullptr);
  cancel_speech(env.processes, *program);
  if (const auto started = env.processes.spawn_quiet(*program, speech_arguments(rate->value_or(1.0F), *lang, *spoken));
      !started) {
    return call.reply.reject(started.error());
  }
  call.reply.resolve(nullptr);
}

void tts_stop(HostCall& call, const CommandEnvironment& env) {
  if (const auto program = tts_backend(env.processes)) cancel_speech(env.processes, *program);
  call.reply.resolve(nullptr);
}

}  // namespace tolva::shell
