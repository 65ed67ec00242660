// lockin-sim stream: ADC sample words in, "dac1Code dac2Code" lines out.
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "output.h"
#include "chain_state.h"
#include "signal_chain.h"
#include "words.h"

namespace lockin::sim {

namespace {

// Formats the codes into a buffer handed to the sink in large pieces:
// formatting through stdio per line would dominate the run time on large
// inputs.
class CodeWriter {
 public:
  explicit CodeWriter(TextSink& sink) : sink_(sink) {}

  void Write(const LockIn_Output& codes) {
    if (used_ + kLineMax > sizeof(buffer_)) Flush();
    char* p = buffer_ + used_;
    char* end = buffer_ + sizeof(buffer_);
    p = std::to_chars(p, end, codes.dac1Code).ptr;
    *p++ = ' ';
    p = std::to_chars(p, end, codes.dac2Code).ptr;
    *p++ = '\n';
    used_ = static_cast<size_t>(p - buffer_);
  }

  void Flush() {
    sink_.Write(std::string_view(buffer_, used_));
    used_ = 0;
  }

 private:
  static constexpr size_t kLineMax = 2 * 11 + 2;
  TextSink& sink_;
  char buffer_[1 << 16];
  size_t used_ = 0;
};

// Words per block: large enough that the kernel's set-up is negligible,
// small enough that words and codes stay in the cache.
constexpr size_t kBlockWords = 4096;

int Stream(const std::string& path) {
  std::FILE* in = stdin;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> owned(nullptr, &std::fclose);
  if (path != "-") {
    owned.reset(std::fopen(path.c_str(), "r"));
    if (!owned) {
      throw cli::UsageError("cannot open " + path + ": " + std::strerror(errno));
    }
    in = owned.get();
  }

  words::Reader reader(in);
  TextSink sink("-");
  CodeWriter writer(sink);
  // Words go through the chain's block kernel a block at a time.
  chain::Chain chain;
  std::vector<uint32_t> block;
  std::vector<LockIn_Output> codes(kBlockWords);
  block.reserve(kBlockWords);
  auto run_block = [&] {
    chain.ProcessBlock(block, std::span(codes).first(block.size()));
    for (size_t n = 0; n < block.size(); ++n) writer.Write(codes[n]);
    block.clear();
  };
  uint32_t word = 0;
  for (;;) {
    const auto status = reader.Next(&word);
    if (status == words::Reader::Status::kWord) {
      block.push_back(word);
      if (block.size() == kBlockWords) run_block();
      continue;
    }
    const int read_errno = errno;
    // Every code so far is written, and a failed write is reported, before
    // the reason the input ended.
    run_block();
    writer.Flush();
    sink.Close();
    switch (status) {
      case words::Reader::Status::kBadLine:
        throw cli::UsageError(
            words::DescribeBadLine(reader.LineNumber(), reader.BadText(), reader.TooLong()));
      case words::Reader::Status::kReadError:
        throw cli::UsageError("cannot read " + std::string(path == "-" ? "standard input" : path) +
                              " after line " + std::to_string(reader.LineNumber()) + ": " +
                              std::strerror(read_errno));
      default:
        return cli::kExitOk;
    }
  }
}

}  // namespace

void AddStreamCommand(CLI::App& app, int* status) {
  auto* cmd = app.add_subcommand(
      "stream",
      "ADC sample words in, 'dac1Code dac2Code' per word out");
  cmd->footer(
      "One word per line, decimal or 0x-hex, 0 to 4294967295 (bits 11:0 count); white "
      "space around a word is ignored, blank lines and lines starting with '#' are "
      "skipped. The chain starts from its state after the table build. A bad line stops "
      "the run with status 2 and a message naming it; the codes of every line before it "
      "are written.");
  auto path = std::make_shared<std::string>("-");
  cmd->add_option("FILE", *path, "word file; '-' or absent reads standard input");
  cmd->callback([path, status] { *status = Stream(*path); });
}

}  // namespace lockin::sim
