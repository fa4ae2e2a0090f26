#pragma once
// The speech commands: text-to-speech through the speech client, found
// with `which`; one detached client process per utterance.
#include "dispatch.hpp"

namespace tolva::shell {

// Whether the speech client is there, asked once and then remembered.
struct SpeechProbeCache {
  bool probed = false;
  bool available = false;
};

// The speech client's name when `which` finds it (exit status 0), else
// nothing; what `which` prints is never read.
std::optional<std::string> tts_backend(const ProcessFunctions& processes);

// The commands; tts_available with the process-wide cache.
void tts_available(HostCall& call, const CommandEnvironment& env);
void tts_speak(HostCall& call, const CommandEnvironment& env);
void tts_stop(HostCall& call, const CommandEnvironment& env);

// tts_available with a cache of the caller's.
void tts_available_cached(HostCall& call, const CommandEnvironment& env, SpeechProbeCache& cache);

}  // namespace tolva::shell
