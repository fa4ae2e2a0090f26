#include "window_commands.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "own_page.hpp"
#include "setup.hpp"
#include "shell_embedded/embedded.hpp"
#include "url/url.hpp"

namespace tolva::shell {
namespace {

bool is_label_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

double clamped(std::optional<float> given, const SizeRange& range) {
  const double value = given ? static_cast<double>(*given) : range.fallback;
  return std::min(std::max(value, range.min), range.max);
}

// ---- tolva_window_ctl ----

// A step that may fail without stopping its row, and whose failure the
// page never hears of, is ignored; a reported one ends the command.
enum class OnFailure { kIgnored, kReported };

using WindowRequest = Expected<void, fw::Error> (*)(fw::Window& window, const fw::LogicalSize& size);

struct WindowStep {
  WindowRequest request;
  OnFailure on_failure;
};

struct WindowOperation {
  std::string_view op;
  std::span<const WindowStep> steps;
};

constexpr std::array kSizeSteps = {
    WindowStep{[](fw::Window& w, const fw::LogicalSize&) { return w.set_fullscreen(false); }, OnFailure::kIgnored},
    WindowStep{[](fw::Window& w, const fw::LogicalSize&) { return w.set_maximized(false); }, OnFailure::kIgnored},
    WindowStep{[](fw::Window& w, const fw::LogicalSize& size) { return w.set_inner_size(size); }, OnFailure::kReported},
    WindowStep{[](fw::Window& w, const fw::LogicalSize&) { return w.center(); }, OnFailure::kIgnored},
};
constexpr std::array kCloseSteps = {
    WindowStep{[](fw::Window& w, const fw::LogicalSize&) { return w.close(); }, OnFailure::kReported},
};
constexpr std::array kFrontSteps = {
    WindowStep{[](fw::Window& w, const fw::LogicalSize&) { return w.show(); }, OnFailure::kIgnored},
    WindowStep{[](fw::Window& w, const fw::LogicalSize&) { return w.set_focus(); }, OnFailure::kReported},
};
constexpr std::array kFramedSteps = {
    WindowStep{[](fw::Window& w, const fw::LogicalSize&) { return w.set_decorations(true); }, OnFailure::kReported},
};
constexpr std::array kFramelessSteps = {
    WindowStep{[](fw::Window& w, const fw::LogicalSize&) { return w.set_decorations(false); }, OnFailure::kReported},
};
// Neither is a toggle: only "size" leaves full screen and unmaximises.
constexpr std::array kMaximizeSteps = {
    WindowStep{[](fw::Window& w, const fw::LogicalSize&) { return w.set_maximized(true); }, OnFailure::kReported},
};
constexpr std::array kFullscreenSteps = {
    WindowStep{[](fw::Window& w, const fw::LogicalSize&) { return w.set_fullscreen(true); }, OnFailure::kReported},
};

// Names are compared byte for byte, letter case included.
constexpr std::array kWindowOperations = {
    WindowOperation{"size", kSizeSteps},
    WindowOperation{"close", kCloseSteps},
    WindowOperation{"front", kFrontSteps},
    WindowOperation{"framed", kFramedSteps},
    WindowOperation{"frameless", kFramelessSteps},
    WindowOperation{"maximize", kMaximizeSteps},
    WindowOperation{"fullscreen", kFullscreenSteps},
};

const WindowOperation* find_operation(std::string_view op) {
  const auto* found = std::find_if(kWindowOperations.begin(), kWindowOperations.end(),
                                   [op](const WindowOperation& row) { return row.op == op; });
  return found == kWindowOperations.end() ? nullptr : found;
}

// Main thread only.
Expected<void, std::string> run_steps(fw::Window& window, const WindowOperation& operation,
                                      const fw::LogicalSize& size) {
  for (const WindowStep& step : operation.steps) {
    auto done = step.request(window, size);
    if (!done && step.on_failure == OnFailure::kReported) return unexpected(std::move(done.error().message));
  }
  return {};
}

// ---- tolva_open_window ----

fw::WindowSettings new_window_settings(std::string label, url::Url page, const std::optional<std::string>& title,
                                       fw::LogicalSize size, std::string_view panel_url) {
  fw::WindowSettings settings;
  settings.label = std::move(label);
  settings.first_page = std::move(page);
  settings.title = title ? *title : std::string(kDefaultWindowTitle);
  settings.inner_size = size;
  settings.focused = true;
  settings.main_frame_scripts = {opened_window_script(panel_url)};
  // Everything else, the position included, stays at the framework's defaults.
  return settings;
}

// Main thread only. The lookup and the creation happen in one turn of the
// event loop, so two calls for one new label cannot both try to create it:
// the second finds the first's window and brings it forward.
Expected<void, std::string> show_or_create(fw::App& app, const fw::WindowSettings& settings) {
  if (const auto existing = app.window(settings.label)) {
    // It keeps its page, size and title; failures to raise it do not matter.
    (void)existing->show();
    (void)existing->set_focus();
    return {};
  }
  auto created = app.create_window(settings);
  if (!created) return unexpected(std::move(created.error().message));
  (void)(*created)->set_focus();
  return {};
}

// Answers the page with null, or with the text of what failed; also when
// the event loop ended before the work could run there.
void answer(HostCall& call, const Expected<Expected<void, std::string>, fw::Error>& done) {
  if (!done) return call.reply.reject(done.error().message);
  if (!*done) return call.reply.reject(done->error());
  call.reply.resolve(nullptr);
}

}  // namespace

fw::LogicalSize clamped_size(std::optional<float> width, std::optional<float> height, const SizeLimits& limits) {
  return {clamped(width, limits.width), clamped(height, limits.height)};
}

std::string clean_label(std::string_view label) {
  std::string kept;
  for (const char c : label) {
    if (kept.size() == kMaxLabelLength) break;
    // Bytes of non-ASCII characters are never label characters, so
    // walking bytes drops exactly the characters the rule drops.
    if (is_label_character(c)) kept += c;
  }
  return kept;
}

std::string window_label_for(const std::optional<std::string>& label) {
  std::string cleaned = clean_label(label && !label->empty() ? *label : kDefaultWindowLabel);
  return cleaned.empty() ? std::string(kDefaultWindowLabel) : cleaned;
}

std::string opened_window_script(std::string_view panel_url) {
  return panel_url_assignment(panel_url) + std::string(embedded::DESKTOP_BRIDGE_SCRIPT);
}

void window_ctl(HostCall& call, const CommandEnvironment&) {
  const auto window = calling_window(call);
  if (!window) return call.reply.reject(window.error());
  const auto op = required_text(call, "op");
  if (!op) return call.reply.reject(op.error());
  const auto width = optional_f32(call, "width");
  if (!width) return call.reply.reject(width.error());
  const auto height = optional_f32(call, "height");
  if (!height) return call.reply.reject(height.error());
  const WindowOperation* operation = find_operation(*op);
  if (operation == nullptr) return call.reply.reject("tolva_window_ctl: unknown op");
  const auto app = application(call);
  if (!app) return call.reply.reject(app.error());

  const fw::LogicalSize size = clamped_size(*width, *height, kResizeLimits);
  answer(call, (*app)->run_on_main([&] { return run_steps(**window, *operation, size); }));
}

void open_window(HostCall& call, const CommandEnvironment& env) {
  const auto app = application(call);
  if (!app) return call.reply.reject(app.error());
  const auto address = required_text(call, "url");
  if (!address) return call.reply.reject(address.error());
  const auto width = optional_f32(call, "width");
  if (!width) return call.reply.reject(width.error());
  const auto height = optional_f32(call, "height");
  if (!height) return call.reply.reject(height.error());
  const auto label = optional_text(call, "label");
  if (!label) return call.reply.reject(label.error());
  const auto title = optional_text(call, "title");
  if (!title) return call.reply.reject(title.error());

  const auto panel = url::parse(env.panel_url);
  if (!panel) return call.reply.reject("tolva_open_window: no panel address");
  auto target = url::parse(*address);
  if (!target) return call.reply.reject("tolva_open_window: bad address");
  if (!is_https_on_panel_host(*target, *panel)) return call.reply.reject("tolva_open_window: foreign host refused");

  // The new window's page reads the built-in address, whatever this
  // process started on; the window gets no boot language.
  const fw::WindowSettings settings =
      new_window_settings(window_label_for(*label), std::move(*target), *title,
                          clamped_size(*width, *height, kNewWindowLimits), panel->href());
  answer(call, (*app)->run_on_main([&] { return show_or_create(**app, settings); }));
}

}  // namespace tolva::shell
