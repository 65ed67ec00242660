// lockin-sim stream: ADC sample words in, the codes of each out, as text
// lines "dac1Code dac2Code" or as raw little-endian words.
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "code_text.h"
#include "commands.h"
#include "output.h"
#include "chain_state.h"
#include "signal_chain.h"
#include "words.h"

namespace lockin::sim {

namespace {

// Words per block: large enough that the kernel's set-up is negligible,
// small enough that words and codes stay in the cache.
constexpr size_t kBlockWords = 4096;

enum class OutputFormat { kText, kI32 };

// --output-format i32le writes the codes as they lie in memory.
static_assert(sizeof(LockIn_Output) == 8 && offsetof(LockIn_Output, dac1Code) == 0 &&
              offsetof(LockIn_Output, dac2Code) == 4);

// Puts the codes into a buffer handed to the sink in large pieces:
// formatting through stdio per line would dominate the run time on large
// inputs.
class CodeWriter {
 public:
  CodeWriter(TextSink& sink, OutputFormat format) : sink_(sink), format_(format) {}

  void Write(std::span<const LockIn_Output> codes) {
    if (format_ == OutputFormat::kI32 && std::endian::native == std::endian::little) {
      // The codes as they lie in memory are the words to write.
      Flush();
      sink_.Write(std::string_view(reinterpret_cast<const char*>(codes.data()), codes.size_bytes()));
      return;
    }
    const size_t most = format_ == OutputFormat::kText ? kLineMax : 8;
    while (!codes.empty()) {
      // As many as surely fit, with no test per code.
      const size_t fit = std::min(codes.size(), (sizeof(buffer_) - used_) / most);
      if (fit == 0) {
        Flush();
        continue;
      }
      char* p = buffer_ + used_;
      if (format_ == OutputFormat::kText) {
        for (const LockIn_Output& c : codes.first(fit)) p = WriteText(p, c);
      } else {
        for (const LockIn_Output& c : codes.first(fit)) p = WriteWords(p, c);
      }
      used_ = static_cast<size_t>(p - buffer_);
      codes = codes.subspan(fit);
    }
  }

  void Flush() {
    sink_.Write(std::string_view(buffer_, used_));
    used_ = 0;
  }

 private:
  static constexpr size_t kLineMax = 2 * 11 + 2;

  static char* WriteText(char* p, const LockIn_Output& c) {
    p = Decimal(p, c.dac1Code);
    *p++ = ' ';
    p = Decimal(p, c.dac2Code);
    *p++ = '\n';
    return p;
  }

  // dac1Code then dac2Code, each a little-endian 32-bit two's complement word.
  static char* WriteWords(char* p, const LockIn_Output& c) {
    for (const int32_t code : {c.dac1Code, c.dac2Code}) {
      const auto u = static_cast<uint32_t>(code);
      for (int byte = 0; byte < 4; ++byte) *p++ = static_cast<char>((u >> (8 * byte)) & 0xFF);
    }
    return p;
  }

  TextSink& sink_;
  OutputFormat format_;
  char buffer_[1 << 16];
  size_t used_ = 0;
};

// Where the words come from: the next block of them, or why there are no
// more. A refusal comes after the words before it.
class WordSource {
 public:
  virtual ~WordSource() = default;
  // Fills `block` (emptied first) with up to kBlockWords words; false when
  // the input has ended, and then *complaint is empty or why it ended.
  virtual bool NextBlock(std::vector<uint32_t>* block, std::string* complaint) = 0;
};

class TextWords : public WordSource {
 public:
  TextWords(std::FILE* in, std::string name) : reader_(in), name_(std::move(name)) {}

  bool NextBlock(std::vector<uint32_t>* block, std::string* complaint) override {
    block->resize(kBlockWords);
    if (ended_) {
      block->clear();
      return false;
    }
    auto status = words::Reader::Status::kWord;
    block->resize(reader_.Read(block->data(), kBlockWords, &status));
    const int read_errno = errno;
    if (status == words::Reader::Status::kBadLine) {
      *complaint =
          words::DescribeBadLine(reader_.LineNumber(), reader_.BadText(), reader_.TooLong());
    } else if (status == words::Reader::Status::kReadError) {
      *complaint = "cannot read " + name_ + " after line " +
                   std::to_string(reader_.LineNumber()) + ": " + std::strerror(read_errno);
    }
    ended_ = status != words::Reader::Status::kWord;
    return !block->empty() || !ended_;
  }

 private:
  words::Reader reader_;
  std::string name_;
  bool ended_ = false;
};

// Raw little-endian words of `size` bytes, each 0 to 4095.
class BinaryWords : public WordSource {
 public:
  BinaryWords(std::FILE* in, std::string name, unsigned size)
      : in_(in), fd_(fileno(in)), name_(std::move(name)), size_(size) {}

  bool NextBlock(std::vector<uint32_t>* block, std::string* complaint) override {
    block->clear();
    if (ended_) return false;
    // Whole words of this block, after the piece of one left from the last read.
    const size_t most = kBlockWords * size_;
    while (have_ < most && !ended_) {
      const ssize_t n = Read(bytes_ + have_, most - have_);
      if (n < 0) {
        const int read_errno = errno;
        *complaint = "cannot read " + name_ + " after word " + std::to_string(index_) + ": " +
                     std::strerror(read_errno);
        ended_ = true;
        have_ -= have_ % size_;  // what was read whole still counts
        break;
      }
      if (n == 0) ended_ = true;
      have_ += static_cast<size_t>(n);
    }
    const size_t whole = have_ / size_;
    block->resize(whole);
    uint32_t* words = block->data();
    uint32_t highest = 0;
    for (size_t i = 0; i < whole; ++i) {
      const unsigned char* b = bytes_ + i * size_;
      uint32_t word = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8;
      if (size_ == 4) word |= static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
      words[i] = word;
      highest |= word;
    }
    if (highest > 4095) {
      // The first word above 4095 ends the input; the words before it count.
      const size_t bad = static_cast<size_t>(
          std::find_if(words, words + whole, [](uint32_t w) { return w > 4095; }) - words);
      *complaint = name_ + ": word " + std::to_string(index_ + bad) + " is " +
                   std::to_string(words[bad]) + ", above 4095 (a 12-bit ADC sample word)";
      ended_ = true;
      block->resize(bad);
      return bad > 0;
    }
    index_ += whole;
    std::memmove(bytes_, bytes_ + whole * size_, have_ - whole * size_);
    have_ -= whole * size_;
    if (ended_ && have_ > 0 && complaint->empty()) {
      *complaint = name_ + " ends in a truncated word: " + std::to_string(have_) + " byte" +
                   (have_ == 1 ? "" : "s") + " after " + std::to_string(index_) +
                   " whole words of " + std::to_string(size_) + " bytes";
    }
    return !block->empty();
  }

 private:
  ssize_t Read(unsigned char* to, size_t most) {
    if (fd_ < 0) {
      const size_t n = std::fread(to, 1, most, in_);
      return n == 0 && std::ferror(in_) ? -1 : static_cast<ssize_t>(n);
    }
    ssize_t n = 0;
    do {
      n = read(fd_, to, most);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  std::FILE* in_;
  int fd_;
  std::string name_;
  unsigned size_;
  unsigned char bytes_[kBlockWords * 4];
  size_t have_ = 0;     // bytes read, not yet taken as words
  uint64_t index_ = 0;  // words taken so far
  bool ended_ = false;
};

int Stream(const std::string& path, const std::string& input_format,
           const std::string& output_format, const std::string& image) {
  // The chain of the image's instrument, read before any input.
  const design::Figures figures = image.empty() ? design::Figures{} : ImageDesign(image).figures;
  std::FILE* in = stdin;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> owned(nullptr, &std::fclose);
  if (path != "-") {
    owned.reset(std::fopen(path.c_str(), "r"));
    if (!owned) {
      throw cli::UsageError("cannot open " + path + ": " + std::strerror(errno));
    }
    in = owned.get();
  }
  const std::string name = path == "-" ? "standard input" : path;
  std::unique_ptr<WordSource> source;
  if (input_format == "text") {
    source = std::make_unique<TextWords>(in, name);
  } else {
    source = std::make_unique<BinaryWords>(in, name, input_format == "u16le" ? 2 : 4);
  }

  TextSink sink("-");
  CodeWriter writer(sink, output_format == "text" ? OutputFormat::kText : OutputFormat::kI32);
  // Words go through the chain's block kernel a block at a time.
  chain::Chain chain(figures);
  std::vector<uint32_t> block;
  std::vector<LockIn_Output> codes(kBlockWords);
  block.reserve(kBlockWords);
  std::string complaint;
  while (source->NextBlock(&block, &complaint)) {
    const auto out = std::span(codes).first(block.size());
    chain.ProcessBlock(block, out);
    writer.Write(out);
  }
  // Every code so far is written, and a failed write is reported, before
  // the reason the input ended.
  writer.Flush();
  sink.Close();
  if (!complaint.empty()) throw cli::UsageError(complaint);
  return cli::kExitOk;
}

}  // namespace

void AddStreamCommand(CLI::App& app, int* status) {
  auto* cmd = app.add_subcommand(
      "stream",
      "ADC sample words in, 'dac1Code dac2Code' per word out");
  cmd->footer(
      "Text words (the default): one word per line, decimal or 0x-hex, 0 to 4294967295 "
      "(bits 11:0 count); white space around a word is ignored, blank lines and lines "
      "starting with '#' are skipped. Binary words (--input-format u16le or u32le): raw "
      "little-endian 16- or 32-bit words, back to back, each 0 to 4095. Binary codes "
      "(--output-format i32le): for each word dac1Code then dac2Code as little-endian "
      "32-bit signed words, 8 bytes a word. The chain starts from its state after the table "
      "build. A bad line, a binary word above 4095 (named by its index from 0) or a "
      "truncated last word stops the run with status 2 and a message naming it; the codes "
      "of every word before it are written.");
  struct Settings {
    std::string path = "-", input = "text", output = "text", image;
  };
  auto settings = std::make_shared<Settings>();
  cmd->add_option("FILE", settings->path, "word file; '-' or absent reads standard input");
  cmd->add_option("--input-format", settings->input, "text, u16le or u32le")
      ->check(CLI::IsMember({"text", "u16le", "u32le"}))
      ->capture_default_str();
  cmd->add_option("--output-format", settings->output, "text or i32le")
      ->check(CLI::IsMember({"text", "i32le"}))
      ->capture_default_str();
  cmd->add_option("--image", settings->image,
                  "the chain of the instrument this firmware ELF image was built as (its "
                  "reference and filter); the default instrument's without");
  cmd->callback([settings, status] {
    *status = Stream(settings->path, settings->input, settings->output, settings->image);
  });
}

}  // namespace lockin::sim
