// The vector kernels of stage 1 against their scalar twins: the structural indexer and the
// whitespace prefix must agree byte for byte on every input.
#include <doctest/doctest.h>

#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "module/cpu_features.hpp"
#include "parser/parser_state.hpp"
#include "parser/structural_index.hpp"
#include "parser/strings.hpp"
#include "parser/whitespace.hpp"

using namespace virn;

namespace {

// Random text biased towards the bytes the kernels classify, with some bytes >= 0x80 whose low
// bits equal a structural byte ('{' | 0x80 and so on).
std::string random_input(std::mt19937_64& rng, std::size_t length) {
  static const std::string alphabet =
      "{}[]:;,\"\\ \t\r\na1/*"
      "\xFB\xDB\xBA\xA2\xAC\xEF\xBB\xBF";
  std::string out(length, '\0');
  for (char& c : out) {
    const auto roll = rng() % 4;
    c = roll == 0 ? static_cast<char>(rng() & 0xFF) : alphabet[rng() % alphabet.size()];
  }
  return out;
}

void check_indexers_agree(const std::string& input) {
  const StructuralIndex scalar = build_index_scalar(input.data(), input.size());
  REQUIRE_FALSE(scalar.out_of_memory);
  for (const Kernels* kernels : runnable_kernels()) {
    CAPTURE(kernels->name);
    CHECK(kernels->build_index(input.data(), input.size()) == scalar);
  }
}

std::filesystem::path bench_data_dir() {
  if (const char* env = std::getenv("VIRN_BENCH_DATA")) return env;
  return std::filesystem::path(__FILE__).parent_path() / ".." / ".." / ".." / "shared" /
         "bench-data";
}

std::vector<std::filesystem::path> corpus() {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(bench_data_dir(), ec)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  return files;
}

std::string read_file(const std::filesystem::path& path) {
  std::string out(std::filesystem::file_size(path), '\0');
  std::FILE* file = std::fopen(path.c_str(), "rb");
  REQUIRE(file != nullptr);
  const std::size_t got = std::fread(out.data(), 1, out.size(), file);
  std::fclose(file);
  out.resize(got);
  return out;
}

}  // namespace

TEST_CASE("the scalar indexer lists every structural byte, in and out of strings") {
  const std::string input = R"({"a":"}"})";
  const StructuralIndex index = build_index_scalar(input.data(), input.size());
  const auto list = [&](ListKind kind) {
    return std::vector<std::uint64_t>(index[kind].data(), index[kind].data() + index[kind].size());
  };
  CHECK(list(kOpenBrace) == std::vector<std::uint64_t>{0});
  CHECK(list(kQuote) == std::vector<std::uint64_t>{1, 3, 5, 7});
  CHECK(list(kColon) == std::vector<std::uint64_t>{4});
  CHECK(list(kCloseBrace) == std::vector<std::uint64_t>{6, 8});
  for (ListKind kind : {kOpenBracket, kSemicolon, kComma, kCloseBracket}) CHECK(list(kind).empty());
}

TEST_CASE("vector indexers equal the scalar one on random inputs of every length") {
  std::mt19937_64 rng(20261215);
  for (std::size_t length = 0; length <= 300; ++length) {
    for (int round = 0; round < 4; ++round) {
      CAPTURE(length);
      check_indexers_agree(random_input(rng, length));
    }
  }
}

TEST_CASE("vector indexers equal the scalar one on every corpus file") {
  const auto files = corpus();
  if (files.empty()) {
    // Away from the shared tree the case says where it looked; under CI it fails.
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") {
      FAIL("corpus not found at " << bench_data_dir() << "; set VIRN_BENCH_DATA");
    }
    MESSAGE("skipped: corpus not found at " << bench_data_dir() << "; set VIRN_BENCH_DATA");
    return;
  }
  for (const auto& path : files) {
    CAPTURE(path.string());
    check_indexers_agree(read_file(path));
  }
}

TEST_CASE("the vector whitespace prefix equals its scalar twin") {
  std::mt19937_64 rng(7);
  static const char blanks[] = " \t\r\n";
  for (std::size_t length = 0; length <= 300; ++length) {
    std::string input(length, ' ');
    for (char& c : input) c = blanks[rng() % 4];
    // One byte that is not whitespace at a random place (or none), then random bytes.
    if (length > 0 && rng() % 5 != 0) {
      const std::size_t stop = rng() % length;
      input[stop] = static_cast<char>("x\f\v/\0"[rng() % 5]);
      for (std::size_t i = stop + 1; i < length; ++i) input[i] = static_cast<char>(rng() & 0xFF);
    }
    for (std::size_t from = 0; from <= length; from += 7) {
      CAPTURE(length);
      CAPTURE(from);
      for (const Kernels* kernels : runnable_kernels()) {
        CAPTURE(kernels->name);
        CHECK(kernels->skip_whitespace_prefix(input.data(), length, from) ==
              skip_whitespace_prefix_scalar(input.data(), length, from));
      }
    }
  }
}

TEST_CASE("skip_insignificant stops where the grammar says") {
  struct Case {
    std::string input;
    std::uint64_t from;
    std::uint64_t stop;
  };
  const std::string pad(40, ' ');
  const Case cases[] = {
      {" \t\r\n x", 0, 5},
      {"//a\r\nx", 0, 5},
      {"//a\rx", 0, 4},
      {"//a\nx", 0, 4},
      {"/*a*/x", 0, 5},
      {"/*/x", 0, 4},
      {"/*", 0, 2},
      {"/x", 0, 0},
      {"/", 0, 0},
      {"\fx", 0, 0},
      {"\xEF\xBB\xBFx", 0, 3},
      {" \xEF\xBB\xBFx", 0, 1},
      {pad + "/* c */" + pad + "x", 0, 87},
      {pad + "x", 0, 40},
  };
  for (const Case& c : cases) {
    CAPTURE(c.input);
    for (const Kernels* kernels : runnable_kernels()) {
      CAPTURE(kernels->name);
      CHECK(skip_insignificant(c.input.data(), c.input.size(), c.from,
                               kernels->skip_whitespace_prefix) == c.stop);
    }
  }
}

TEST_CASE("sync_cursors only moves forward and stops at the list end") {
  const std::string input = R"([1,"a",{"b":2}])";
  const StructuralIndex index = build_index_scalar(input.data(), input.size());
  ParserState state(input.data(), input.size(), index, kScalarKernels);
  sync_cursors(state, 5);
  CHECK(state.cursors[kComma] == 1);
  CHECK(state.cursors[kQuote] == 1);
  sync_cursors(state, 2);
  CHECK(state.cursors[kComma] == 1);
  sync_cursors(state, 1000);
  for (int kind = 0; kind < kListCount; ++kind)
    CHECK(state.cursors[kind] == index.lists[kind].size());
}

TEST_CASE("the vector backslash searches equal their scalar twin") {
  std::mt19937_64 rng(11);
  for (std::size_t length = 32; length <= 200; ++length) {
    for (int round = 0; round < 8; ++round) {
      std::string content(length, 'a');
      for (char& c : content) c = static_cast<char>('a' + rng() % 26);
      if (round & 1) content[rng() % length] = '\\';
      if (round & 2) content[rng() % length] = static_cast<char>(0x80 | (rng() & 0x7F));
      CAPTURE(length);
      CAPTURE(round);
      bool plain_high = false;
      const bool plain =
          find_backslash(content.data(), length, content.data() + length, plain_high);
      for (const Kernels* kernels : runnable_kernels()) {
        CAPTURE(kernels->name);
        bool wide_high = false;
        const bool wide =
            kernels->find_backslash(content.data(), length, content.data() + length, wide_high);
        CHECK(wide == plain);
        if (!plain) CHECK(wide_high == plain_high);
      }
    }
  }
}

TEST_CASE("an index list reports exhausted memory instead of throwing") {
  OffsetList list;
  REQUIRE(list.push(7));
  CHECK_FALSE(list.reserve(std::size_t{1} << 60));  // more than any address space holds
  CHECK(list.size() == 1);
  CHECK(list[0] == 7);
  CHECK(list.tail(std::size_t{1} << 60) == nullptr);
  CHECK_FALSE(list.reserve(SIZE_MAX));  // the byte count would overflow
}
