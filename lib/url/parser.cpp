// The basic URL parser of the WHATWG URL Standard.
//
// The parser writes the serialisation (href) as it goes and records the
// component offsets, instead of building a record and serialising it
// afterwards: one growing string and no per-segment allocations. Path
// segments are appended as "/segment" and dot segments are undone by
// truncating the string.
//
// States that only scan forward (authority, host, port, path, query,
// fragment) consume their whole component at once rather than one code
// point per step. All delimiters are ASCII, so the parser works on bytes;
// percent-encoding bytes >= 0x80 is the same as UTF-8 percent-encoding code
// points, and the input has been checked to be UTF-8.
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "url/ascii.hpp"
#include "url/host.hpp"
#include "url/percent_encode.hpp"
#include "url/url.hpp"

namespace tolva::url {
namespace {

using detail::EncodeSet;

constexpr bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
constexpr bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

constexpr bool is_scheme_code_point(char c) {
  return detail::is_ascii_alpha(c) || detail::is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
}

constexpr bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && detail::is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

constexpr bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// "c:", "c:/x" and "c|?q" start with a drive letter; "c:x" does not.
constexpr bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

constexpr bool is_single_dot_segment(std::string_view s) {
  return s == "." || detail::ascii_iequals(s, "%2e");
}

constexpr bool is_double_dot_segment(std::string_view s) {
  return s == ".." || detail::ascii_iequals(s, ".%2e") || detail::ascii_iequals(s, "%2e.") ||
         detail::ascii_iequals(s, "%2e%2e");
}

struct SchemeKind {
  bool special = false;
  bool file = false;
  std::optional<uint16_t> default_port;
};

SchemeKind classify_scheme(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return {true, false, 80};
  if (scheme == "https" || scheme == "wss") return {true, false, 443};
  if (scheme == "ftp") return {true, false, 21};
  if (scheme == "file") return {true, true, std::nullopt};
  return {};
}

}  // namespace

class Parser {
 public:
  Parser(std::string_view input, const Url* base) : in_(input), base_(base) {}

  Expected<Url, ParseError> run();

 private:
  enum class State {
    kSchemeStart,
    kNoScheme,
    kSpecialRelativeOrAuthority,
    kPathOrAuthority,
    kRelative,
    kRelativeSlash,
    kSpecialAuthoritySlashes,
    kSpecialAuthorityIgnoreSlashes,
    kAuthority,
    kFile,
    kFileSlash,
    kFileHost,
    kPathStart,
    kPath,
    kOpaquePath,
    kQuery,
    kFragment,
    kDone,
    kFailed,
  };

  State step(State state);
  State scheme_start();
  State no_scheme();
  State special_relative_or_authority();
  State path_or_authority();
  State relative();
  State relative_slash();
  State special_authority_slashes();
  State special_authority_ignore_slashes();
  State authority();
  State host_and_port(size_t end);
  State port(std::string_view digits);
  State file();
  State file_slash();
  State file_host();
  State path_start();
  State path();
  State opaque_path();
  State query();
  State fragment();
  State fail(ParseError error) {
    error_ = error;
    return State::kFailed;
  }

  void set_scheme(std::string_view lowercase_scheme);
  void begin_authority();
  void append_credentials(std::string_view userinfo);
  void begin_path() { url_.path_start_ = offset(); }
  void shorten_path();
  // Ends the current component: the rest of the input starts at pos_ + 1.
  State begin_query();
  State begin_fragment();
  void keep_hostless_path_from_reading_as_host();

  // Base copies, in serialisation order: each appends right after the part
  // before it, so the base's offsets carry over unchanged.
  void copy_base_scheme();
  void copy_base_authority();
  void copy_base_path();
  void copy_base_query();
  // Takes the base's host and path (and its query unless the input has its
  // own); the next state when the input ends or goes on with a query or a
  // fragment, nothing when a path follows.
  std::optional<State> continue_from_base();
  bool base_is_file() const { return base_ != nullptr && base_->scheme() == "file"; }

  bool at_end() const { return pos_ >= in_.size(); }
  char c() const { return in_[pos_]; }  // only when !at_end()
  bool at(char ch) const { return !at_end() && c() == ch; }
  bool at_slash() const { return !at_end() && (c() == '/' || (url_.special_ && c() == '\\')); }
  std::string_view remaining() const { return in_.substr(pos_); }
  uint32_t offset() const { return static_cast<uint32_t>(url_.href_.size()); }

  std::string_view in_;
  const Url* base_;
  size_t pos_ = 0;
  Url url_;
  bool file_ = false;
  std::optional<uint16_t> default_port_;
  ParseError error_ = ParseError::kMissingSchemeNonRelativeUrl;
};

Expected<Url, ParseError> Parser::run() {
  url_.href_.reserve(in_.size() + (base_ ? base_->href_.size() : 0) + 1);
  State state = State::kSchemeStart;
  while (state != State::kDone) {
    if (state == State::kFailed) return unexpected(error_);
    state = step(state);
  }
  keep_hostless_path_from_reading_as_host();
  if (url_.href_.size() > std::numeric_limits<uint32_t>::max()) {
    return unexpected(ParseError::kInputTooLong);
  }
  return std::move(url_);
}

Parser::State Parser::step(State state) {
  switch (state) {
    case State::kSchemeStart: return scheme_start();
    case State::kNoScheme: return no_scheme();
    case State::kSpecialRelativeOrAuthority: return special_relative_or_authority();
    case State::kPathOrAuthority: return path_or_authority();
    case State::kRelative: return relative();
    case State::kRelativeSlash: return relative_slash();
    case State::kSpecialAuthoritySlashes: return special_authority_slashes();
    case State::kSpecialAuthorityIgnoreSlashes: return special_authority_ignore_slashes();
    case State::kAuthority: return authority();
    case State::kFile: return file();
    case State::kFileSlash: return file_slash();
    case State::kFileHost: return file_host();
    case State::kPathStart: return path_start();
    case State::kPath: return path();
    case State::kOpaquePath: return opaque_path();
    case State::kQuery: return query();
    case State::kFragment: return fragment();
    case State::kDone:
    case State::kFailed: break;
  }
  return state;
}

// Scheme start and scheme states together: an ASCII alpha, then scheme code
// points, then ':'. Anything else means the input has no scheme.
Parser::State Parser::scheme_start() {
  size_t end = 0;
  if (!in_.empty() && detail::is_ascii_alpha(in_[0])) {
    end = 1;
    while (end < in_.size() && is_scheme_code_point(in_[end])) ++end;
  }
  if (end == 0 || end == in_.size() || in_[end] != ':') return State::kNoScheme;

  detail::append_ascii_lowercase(in_.substr(0, end), url_.href_);
  set_scheme(std::string_view(url_.href_));
  url_.href_ += ':';
  pos_ = end + 1;

  if (file_) return State::kFile;
  if (url_.special_) {
    const bool same_scheme_base = base_ != nullptr && base_->scheme() == url_.scheme();
    return same_scheme_base ? State::kSpecialRelativeOrAuthority : State::kSpecialAuthoritySlashes;
  }
  if (at('/')) {
    ++pos_;
    return State::kPathOrAuthority;
  }
  url_.opaque_path_ = true;
  begin_path();
  return State::kOpaquePath;
}

Parser::State Parser::no_scheme() {
  pos_ = 0;
  url_.href_.clear();
  if (base_ == nullptr || (base_->opaque_path_ && !at('#'))) {
    return fail(ParseError::kMissingSchemeNonRelativeUrl);
  }
  if (base_->opaque_path_) {
    // Only a fragment can be resolved against an opaque path.
    copy_base_scheme();
    copy_base_authority();
    copy_base_path();
    copy_base_query();
    return begin_fragment();
  }
  return base_is_file() ? State::kFile : State::kRelative;
}

Parser::State Parser::special_relative_or_authority() {
  if (remaining().substr(0, 2) == "//") {
    pos_ += 2;
    return State::kSpecialAuthorityIgnoreSlashes;
  }
  return State::kRelative;
}

Parser::State Parser::path_or_authority() {
  if (at('/')) {
    ++pos_;
    return State::kAuthority;
  }
  begin_path();
  return State::kPath;
}

std::optional<Parser::State> Parser::continue_from_base() {
  copy_base_authority();
  copy_base_path();
  if (at_end()) {
    copy_base_query();
    return State::kDone;
  }
  if (c() == '?') return begin_query();
  if (c() == '#') {
    copy_base_query();
    return begin_fragment();
  }
  return std::nullopt;
}

Parser::State Parser::relative() {
  copy_base_scheme();
  if (at_slash()) {
    ++pos_;
    return State::kRelativeSlash;
  }
  if (auto done = continue_from_base()) return *done;
  shorten_path();
  return State::kPath;
}

Parser::State Parser::relative_slash() {
  if (url_.special_ && at_slash()) {
    ++pos_;
    return State::kSpecialAuthorityIgnoreSlashes;
  }
  if (at('/')) {
    ++pos_;
    return State::kAuthority;
  }
  copy_base_authority();
  begin_path();
  return State::kPath;
}

Parser::State Parser::special_authority_slashes() {
  if (remaining().substr(0, 2) == "//") pos_ += 2;
  return State::kSpecialAuthorityIgnoreSlashes;
}

Parser::State Parser::special_authority_ignore_slashes() {
  while (!at_end() && (c() == '/' || c() == '\\')) ++pos_;
  return State::kAuthority;
}

// The authority runs to the first '/', '?', '#' (or '\' in special URLs);
// user information ends at its last '@'.
Parser::State Parser::authority() {
  size_t end = pos_;
  while (end < in_.size()) {
    const char ch = in_[end];
    if (ch == '/' || ch == '?' || ch == '#' || (url_.special_ && ch == '\\')) break;
    ++end;
  }
  begin_authority();
  const std::string_view authority = in_.substr(pos_, end - pos_);
  const size_t at_sign = authority.rfind('@');
  if (at_sign != std::string_view::npos) {
    if (at_sign + 1 == authority.size()) return fail(ParseError::kInvalidCredentialsHost);
    append_credentials(authority.substr(0, at_sign));
    pos_ += at_sign + 1;
  }
  return host_and_port(end);
}

// Earlier '@'s belong to the user information and are encoded with it; the
// first ':' separates username from password.
void Parser::append_credentials(std::string_view userinfo) {
  std::string& href = url_.href_;
  const size_t colon = userinfo.find(':');
  detail::append_encoded(href, userinfo.substr(0, colon), EncodeSet::kUserinfo);
  url_.username_end_ = url_.password_start_ = url_.password_end_ = offset();
  if (colon != std::string_view::npos && colon + 1 < userinfo.size()) {
    href += ':';
    url_.password_start_ = offset();
    detail::append_encoded(href, userinfo.substr(colon + 1), EncodeSet::kUserinfo);
    url_.password_end_ = offset();
  }
  if (offset() != url_.username_start_) href += '@';
  url_.host_start_ = url_.host_end_ = offset();
}

Parser::State Parser::host_and_port(size_t end) {
  // A ':' inside brackets belongs to an IPv6 address.
  size_t host_end = pos_;
  bool inside_brackets = false;
  for (; host_end < end; ++host_end) {
    const char ch = in_[host_end];
    if (ch == '[') inside_brackets = true;
    if (ch == ']') inside_brackets = false;
    if (ch == ':' && !inside_brackets) break;
  }
  const bool has_port = host_end < end;
  if (host_end == pos_ && (has_port || url_.special_)) return fail(ParseError::kEmptyHost);

  url_.host_start_ = offset();
  const auto host = detail::append_host(in_.substr(pos_, host_end - pos_), url_.special_, url_.href_);
  if (!host) return fail(host.error());
  url_.host_end_ = offset();
  pos_ = end;
  return has_port ? port(in_.substr(host_end + 1, end - host_end - 1)) : State::kPathStart;
}

// Digits only, at most 65535; the scheme's default port is not written.
Parser::State Parser::port(std::string_view digits) {
  uint32_t value = 0;
  for (char ch : digits) {
    if (!detail::is_ascii_digit(ch)) return fail(ParseError::kInvalidPort);
    value = value * 10 + static_cast<uint32_t>(ch - '0');
    if (value > std::numeric_limits<uint16_t>::max()) return fail(ParseError::kInvalidPort);
  }
  if (digits.empty() || (default_port_ && value == *default_port_)) return State::kPathStart;
  url_.port_ = static_cast<uint16_t>(value);
  char text[8];
  const auto written = std::to_chars(text, text + sizeof text, value);
  url_.href_ += ':';
  url_.href_.append(text, written.ptr);
  return State::kPathStart;
}

Parser::State Parser::file() {
  url_.href_.assign("file:");
  set_scheme("file");
  if (at_slash()) {
    ++pos_;
    return State::kFileSlash;
  }
  if (!base_is_file()) {
    begin_authority();  // the empty host
    begin_path();
    return State::kPath;
  }
  if (auto done = continue_from_base()) return *done;
  // A drive letter in the input replaces the base path entirely.
  if (starts_with_windows_drive_letter(remaining())) {
    url_.href_.resize(url_.path_start_);
  } else {
    shorten_path();
  }
  return State::kPath;
}

Parser::State Parser::file_slash() {
  if (at_slash()) {
    ++pos_;
    return State::kFileHost;
  }
  if (!base_is_file()) {
    begin_authority();
    begin_path();
    return State::kPath;
  }
  copy_base_authority();
  begin_path();
  // "/path" against "file:///C:/x" stays on drive C:.
  const std::string_view base_path = base_->path();
  const bool base_on_drive =
      base_path.size() >= 3 && is_normalized_windows_drive_letter(base_path.substr(1, 2)) &&
      (base_path.size() == 3 || base_path[3] == '/');
  if (base_on_drive && !starts_with_windows_drive_letter(remaining())) {
    url_.href_ += base_path.substr(0, 3);
  }
  return State::kPath;
}

Parser::State Parser::file_host() {
  size_t end = pos_;
  while (end < in_.size()) {
    const char ch = in_[end];
    if (ch == '/' || ch == '\\' || ch == '?' || ch == '#') break;
    ++end;
  }
  const std::string_view buffer = in_.substr(pos_, end - pos_);
  begin_authority();
  if (is_windows_drive_letter(buffer)) {
    // "file://C|/x" is a drive, not a host: the letter becomes the path's
    // first segment.
    begin_path();
    return State::kPath;
  }
  if (!buffer.empty()) {
    const auto host = detail::append_host(buffer, true, url_.href_);
    if (!host) return fail(host.error());
    if (std::string_view(url_.href_).substr(url_.host_start_) == "localhost") {
      url_.href_.resize(url_.host_start_);
    }
    url_.host_end_ = offset();
  }
  pos_ = end;
  return State::kPathStart;
}

Parser::State Parser::path_start() {
  begin_path();
  if (url_.special_) {
    if (at_slash()) ++pos_;
    return State::kPath;
  }
  if (at_end()) return State::kDone;
  if (c() == '?') return begin_query();
  if (c() == '#') return begin_fragment();
  if (c() == '/') ++pos_;
  return State::kPath;
}

// One segment per iteration, written as "/segment" and then checked for dot
// segments and drive letters.
Parser::State Parser::path() {
  std::string& href = url_.href_;
  const bool special = url_.special_;
  for (;;) {
    const uint32_t segment = offset();
    href += '/';
    pos_ = detail::append_encoded_until(href, in_, pos_, EncodeSet::kPath, [special](unsigned char ch) {
      return ch == '/' || ch == '?' || ch == '#' || (special && ch == '\\');
    });
    const std::string_view buffer = std::string_view(href).substr(segment + 1);
    const bool more_segments = at_slash();
    if (is_double_dot_segment(buffer)) {
      href.resize(segment);
      shorten_path();
      // "/a/.." ends in a directory: keep an empty last segment.
      if (!more_segments) href += '/';
    } else if (is_single_dot_segment(buffer)) {
      href.resize(segment);
      if (!more_segments) href += '/';
    } else if (file_ && segment == url_.path_start_ && is_windows_drive_letter(buffer)) {
      href[segment + 2] = ':';  // "C|" is written "C:"
    }
    if (at_end()) return State::kDone;
    if (c() == '?') return begin_query();
    if (c() == '#') return begin_fragment();
    ++pos_;  // the slash before the next segment
  }
}

Parser::State Parser::opaque_path() {
  pos_ = detail::append_encoded_until(url_.href_, in_, pos_, EncodeSet::kC0Control,
                                      [](unsigned char ch) { return ch == '?' || ch == '#'; });
  if (at_end()) return State::kDone;
  return c() == '?' ? begin_query() : begin_fragment();
}

Parser::State Parser::query() {
  const EncodeSet set = url_.special_ ? EncodeSet::kSpecialQuery : EncodeSet::kQuery;
  pos_ = detail::append_encoded_until(url_.href_, in_, pos_, set,
                                      [](unsigned char ch) { return ch == '#'; });
  return at_end() ? State::kDone : begin_fragment();
}

Parser::State Parser::fragment() {
  detail::append_encoded(url_.href_, remaining(), EncodeSet::kFragment);
  pos_ = in_.size();
  return State::kDone;
}

void Parser::set_scheme(std::string_view lowercase_scheme) {
  const SchemeKind kind = classify_scheme(lowercase_scheme);
  url_.scheme_end_ = static_cast<uint32_t>(lowercase_scheme.size());
  url_.special_ = kind.special;
  file_ = kind.file;
  default_port_ = kind.default_port;
}

void Parser::begin_authority() {
  url_.href_ += "//";
  url_.has_host_ = true;
  url_.username_start_ = url_.username_end_ = offset();
  url_.password_start_ = url_.password_end_ = offset();
  url_.host_start_ = url_.host_end_ = offset();
}

// Drops the last segment, except a lone drive letter of a file URL.
void Parser::shorten_path() {
  std::string& href = url_.href_;
  const std::string_view path = std::string_view(href).substr(url_.path_start_);
  if (file_ && path.size() == 3 && is_normalized_windows_drive_letter(path.substr(1))) return;
  const size_t last_slash = path.rfind('/');
  if (last_slash != std::string_view::npos) href.resize(url_.path_start_ + last_slash);
}

Parser::State Parser::begin_query() {
  ++pos_;
  url_.href_ += '?';
  url_.query_start_ = offset();
  return State::kQuery;
}

Parser::State Parser::begin_fragment() {
  ++pos_;
  url_.href_ += '#';
  url_.fragment_start_ = offset();
  return State::kFragment;
}

// "sc:/.//p" has the path "//p"; written without the "/." it would read
// back as the host "p".
void Parser::keep_hostless_path_from_reading_as_host() {
  if (url_.has_host_ || url_.opaque_path_ || url_.path().substr(0, 2) != "//") return;
  url_.href_.insert(url_.path_start_, "/.");
  url_.path_start_ += 2;
  if (url_.query_start_) *url_.query_start_ += 2;
  if (url_.fragment_start_) *url_.fragment_start_ += 2;
}

void Parser::copy_base_scheme() {
  url_.href_.assign(base_->href_, 0, base_->scheme_end_ + 1);
  set_scheme(base_->scheme());
}

void Parser::copy_base_authority() {
  const Url& base = *base_;
  url_.href_.append(base.href_, base.scheme_end_ + 1, base.authority_end() - (base.scheme_end_ + 1));
  url_.username_start_ = base.username_start_;
  url_.username_end_ = base.username_end_;
  url_.password_start_ = base.password_start_;
  url_.password_end_ = base.password_end_;
  url_.host_start_ = base.host_start_;
  url_.host_end_ = base.host_end_;
  url_.port_ = base.port_;
  url_.has_host_ = base.has_host_;
}

void Parser::copy_base_path() {
  begin_path();
  url_.href_ += base_->path();
  url_.opaque_path_ = base_->opaque_path_;
}

void Parser::copy_base_query() {
  if (const auto base_query = base_->query()) {
    url_.href_ += '?';
    url_.query_start_ = offset();
    url_.href_ += *base_query;
  }
}

namespace {

// One pass over the input: is it UTF-8, and does it hold tabs or newlines?
struct InputScan {
  bool valid_utf8 = true;
  bool has_tab_or_newline = false;
};

InputScan scan_input(std::string_view input) {
  InputScan scan;
  for (size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      // Validate the run of non-ASCII bytes up to the next ASCII byte.
      size_t end = i + 1;
      while (end < input.size() && static_cast<unsigned char>(input[end]) >= 0x80) ++end;
      if (!detail::is_valid_utf8(input.substr(i, end - i))) return {false, false};
      i = end - 1;
    } else if (is_tab_or_newline(c)) {
      scan.has_tab_or_newline = true;
    }
  }
  return scan;
}

// Leading and trailing C0 controls and spaces are dropped, and tabs and
// newlines anywhere are ignored.
Expected<Url, ParseError> parse_with_base(std::string_view input, const Url* base) {
  if (input.size() > kMaxInputLength) return unexpected(ParseError::kInputTooLong);
  while (!input.empty() && is_c0_control_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_control_or_space(input.back())) input.remove_suffix(1);
  const InputScan scan = scan_input(input);
  if (!scan.valid_utf8) return unexpected(ParseError::kInvalidUtf8);

  std::string without_tabs;
  if (scan.has_tab_or_newline) {
    without_tabs.reserve(input.size());
    for (char ch : input) {
      if (!is_tab_or_newline(ch)) without_tabs += ch;
    }
    input = without_tabs;
  }
  return Parser(input, base).run();
}

}  // namespace

Expected<Url, ParseError> parse(std::string_view input) { return parse_with_base(input, nullptr); }

Expected<Url, ParseError> parse(std::string_view input, const Url& base) {
  return parse_with_base(input, &base);
}

}  // namespace tolva::url
