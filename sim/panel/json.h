// A small JSON writer for the panel's replies: objects and arrays in the
// order written, strings escaped, numbers in a fixed form.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace lockin::panel {

class Json {
 public:
  Json& Open() { return Raw("{"); }
  Json& Close() { return Raw("}", false); }
  Json& OpenArray() { return Raw("["); }
  Json& CloseArray() { return Raw("]", false); }
  // "name": and the value to come.
  Json& Key(std::string_view name) {
    Separate();
    Quote(name);
    text_ += ':';
    first_ = true;  // the value follows without a comma
    return *this;
  }
  Json& String(std::string_view s) {
    Separate();
    Quote(s);
    return *this;
  }
  Json& Bool(bool b) { return Value(b ? "true" : "false"); }
  Json& Int(int64_t v) { return Value(std::to_string(v)); }
  Json& Uint(uint64_t v) { return Value(std::to_string(v)); }
  // A number with `format` (printf), null when it is not finite.
  Json& Number(double v, const char* format = "%.9g") {
    if (!std::isfinite(v)) return Value("null");
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return Value(text);
  }
  Json& Null() { return Value("null"); }

  const std::string& Text() const { return text_; }

 private:
  Json& Raw(const char* s, bool opens = true) {
    if (opens) Separate();
    text_ += s;
    first_ = opens;
    return *this;
  }
  Json& Value(std::string_view v) {
    Separate();
    text_ += v;
    return *this;
  }
  void Separate() {
    if (!first_) text_ += ',';
    first_ = false;
  }
  void Quote(std::string_view s) {
    text_ += '"';
    for (const char c : s) {
      const auto u = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        text_ += '\\';
        text_ += c;
      } else if (u < 0x20 || c == '<' || c == '>' || c == '&') {
        // Control characters, and the characters that could close a script
        // if the text were ever put into a page.
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\u%04x", u);
        text_ += esc;
      } else {
        text_ += c;
      }
    }
    text_ += '"';
  }

  std::string text_;
  bool first_ = true;
};

}  // namespace lockin::panel
