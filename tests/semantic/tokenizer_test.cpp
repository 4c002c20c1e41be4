// The tokenizer against the reference library: tests/fixtures/tokenizer holds a
// BERT uncased tokenizer.json and, in expected.json, the ids that the
// reference tokenizers library gives for a table of hard strings under
// several variations of that file (scripts/gen_tokenizer_fixtures.sh). Any
// difference in a single id fails. The remaining tests cover what the
// reference cannot be asked about: malformed UTF-8, refused files, sharing
// between threads.
#include "semantic/tokenizer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "base/utf8.h"
#include "semantic/unicode_chars.h"
#include "support/temp_dir.h"

namespace moorlet {
namespace {

using nlohmann::json;

// The directory path ends in a slash because file names are appended to it directly. The macro
// must expand to a string literal, since it is joined to its neighbour at compile time.
const std::string FIXTURES = MOORLET_SOURCE_DIR "/tests/fixtures/tokenizer/";

// Throws when the file is absent, and the JSON parser throws on bad content, so a broken fixture
// fails the test that asked for it rather than yielding empty tables.
json read_json(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + path);
  return json::parse(in);
}

// The fixtures are parsed once for the whole binary.
const json& base_tokenizer() {
  // A function-local static is built on first use, and its initialisation is thread-safe. If
  // reading throws, nothing is stored and the next call tries again.
  static const json base = read_json(FIXTURES + "bert_uncased_tokenizer.json");
  return base;
}

const json& expected() {
  static const json cases = read_json(FIXTURES + "expected.json");
  return cases;
}

// Applies a JSON merge patch to a copy, so the shared base stays as it was read. Objects merge key
// by key, a null deletes its key, and an array replaces the old one whole. The result goes back
// through text, so each variation is parsed by from_json just like a complete document.
Tokenizer make_tokenizer(const json& patch, std::size_t max_length = MAX_TOKENS) {
  json config = base_tokenizer();
  config.merge_patch(patch);
  TokenizerOptions options;
  options.max_length = max_length;
  return Tokenizer::from_json(config.dump(), options);
}

// The unpatched tokenizer, built once and shared by const reference, for tests that need no
// variation.
const Tokenizer& bert() {
  static const Tokenizer tokenizer = make_tokenizer(json::object());
  return tokenizer;
}

std::vector<std::int64_t> ids_of(const json& list) { return list.get<std::vector<std::int64_t>>(); }

// Joins the rows in order to match the flat, row-major arrays of a BatchEncoding: [[101, 102],
// [101, 0]] becomes 101, 102, 101, 0. Row boundaries are lost, which is why rows and columns are
// checked separately.
std::vector<std::int64_t> flatten(const json& rows) {
  std::vector<std::int64_t> out;
  for (const json& row : rows) {
    for (const json& value : row) out.push_back(value.get<std::int64_t>());
  }
  return out;
}

TEST(TokenizerTest, MatchesTheReferenceLibraryOnEveryFixtureCase) {
  // The expected ids hold only for the vocabulary they were made from, so the test stops here if
  // the table names another file.
  ASSERT_EQ(expected().at("tokenizer"), "bert_uncased_tokenizer.json");
  std::size_t checked = 0;
  for (const json& variant : expected().at("variants")) {
    const std::string variant_name = variant.at("name");
    SCOPED_TRACE("variant " + variant_name);
    // Patch and length limit belong to the variant, so one tokenizer serves all its cases and
    // batches.
    const Tokenizer tokenizer =
        make_tokenizer(variant.at("patch"), variant.at("max_length").get<std::size_t>());

    for (const json& c : variant.at("cases")) {
      SCOPED_TRACE("case " + c.at("name").get<std::string>());
      const std::string text = c.at("text");
      // Having a "pair" key, even one with an empty string, selects the two-text encoding.
      const Encoding e = c.contains("pair")
                             ? tokenizer.encode_pair(text, c.at("pair").get<std::string>())
                             : tokenizer.encode(text);
      EXPECT_EQ(e.input_ids, ids_of(c.at("input_ids")));
      EXPECT_EQ(e.token_type_ids, ids_of(c.at("token_type_ids")));
      // A single encoding is never padded, so its mask must be all ones and as long as the ids.
      EXPECT_EQ(e.attention_mask, std::vector<std::int64_t>(e.input_ids.size(), 1));
      ++checked;
    }

    for (const json& b : variant.at("batches")) {
      SCOPED_TRACE("batch " + b.at("name").get<std::string>());
      const json& inputs = b.at("inputs");
      BatchEncoding batch;
      // The first input decides for the whole batch: a string means single texts, otherwise each
      // input is a two-element array. A batch must therefore be non-empty and not mix the two
      // kinds.
      if (inputs.at(0).is_string()) {
        batch = tokenizer.encode_batch(inputs.get<std::vector<std::string>>());
      } else {
        batch = tokenizer.encode_pair_batch(
            inputs.get<std::vector<std::pair<std::string, std::string>>>());
      }
      EXPECT_EQ(batch.rows, inputs.size());
      // The width comes from the first expected row, so the expected rows must already be padded
      // to one length.
      EXPECT_EQ(batch.columns, b.at("input_ids").at(0).size());
      EXPECT_EQ(batch.input_ids, flatten(b.at("input_ids")));
      EXPECT_EQ(batch.attention_mask, flatten(b.at("attention_mask")));
      EXPECT_EQ(batch.token_type_ids, flatten(b.at("token_type_ids")));
      ++checked;
    }
  }
  // A fixture that lost its tables would otherwise pass vacuously.
  EXPECT_GT(checked, 60u);
}

// Every code point between two letters, against per-block digests of the
// reference's ids: catches any character that this tokenizer cleans, splits,
// strips or lower-cases differently, including drift from a newer utf8proc.
TEST(TokenizerTest, MatchesTheReferenceLibraryOnEveryCodePoint) {
  const json unicode = read_json(FIXTURES + "expected_unicode.json");
  const char32_t block_size = unicode.at("block_size").get<char32_t>();
  constexpr std::uint64_t FNV_OFFSET = 0xcbf29ce484222325ULL;
  constexpr std::uint64_t FNV_PRIME = 0x100000001b3ULL;
  // Follows the FNV-1a order, XOR then multiply, but takes a whole 64-bit value per step instead
  // of a byte. Digests from a bytewise FNV-1a would not match. Unsigned overflow wraps, which the
  // hash relies on.
  auto mix = [](std::uint64_t h, std::uint64_t v) { return (h ^ v) * FNV_PRIME; };

  for (const json& variant : unicode.at("variants")) {
    SCOPED_TRACE("variant " + variant.at("name").get<std::string>());
    const Tokenizer tokenizer = make_tokenizer(variant.at("patch"));
    const json& digests = variant.at("block_digests");
    // Guards the lookup by block number below. A block size of 0x1000, for example, calls for 272
    // digests.
    ASSERT_EQ(digests.size(), 0x110000 / block_size);
    std::string text;
    for (char32_t block = 0; block < 0x110000; block += block_size) {
      std::uint64_t h = FNV_OFFSET;
      for (char32_t c = block; c < block + block_size; ++c) {
        // Surrogates have no valid UTF-8 form, so they add nothing to the hash. A block made only
        // of surrogates keeps the starting value as its digest.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        // The letters make each treatment visible in the ids: a removed character leaves the word
        // "xy", while a separator leaves "x" and "y" as two words.
        text = "x";
        append_utf8(c, text);
        text += 'y';
        // Mixing in the code point first ties the ids to their character, so two characters that
        // swapped results would still change the digest.
        h = mix(h, c);
        for (std::int64_t id : tokenizer.encode(text).input_ids) h = mix(h, id);
      }
      // Sixteen hex digits and the terminating null. The format keeps leading zeros, so the text
      // compares equal to a fixed-width digest.
      char hex[17];
      std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
      EXPECT_EQ(hex, digests.at(block / block_size).get<std::string>())
          << "code points U+" << std::hex << static_cast<std::uint32_t>(block) << " to U+"
          << static_cast<std::uint32_t>(block + block_size - 1);
    }
  }
}

TEST(TokenizerTest, LoadsFromAFileAndNamesItInErrors) {
  const Tokenizer tokenizer = Tokenizer::from_file(FIXTURES + "bert_uncased_tokenizer.json");
  EXPECT_EQ(tokenizer.encode("hello").input_ids, (std::vector<std::int64_t>{101, 7592, 102}));
  EXPECT_EQ(tokenizer.token_to_id("[SEP]"), 102);
  EXPECT_EQ(tokenizer.token_to_id("##s"), 2015);
  // A lookup miss gives no value; it does not fall back to the id of the unknown token.
  EXPECT_EQ(tokenizer.token_to_id("no-such-token"), std::nullopt);

  testing::TempDir dir;
  try {
    Tokenizer::from_file(dir.file("missing.json"));
    // Without this line a call that threw nothing would pass unnoticed. FAIL returns from the test
    // and does not throw, so the handler below never sees it.
    FAIL() << "a missing file was accepted";
  } catch (const InvalidValue& e) {
    EXPECT_NE(std::string(e.what()).find("missing.json"), std::string::npos) << e.what();
  }
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the tokenizer opens it.
  std::ofstream(dir.file("broken.json")) << R"({"model": )";
  try {
    Tokenizer::from_file(dir.file("broken.json"));
    FAIL() << "broken JSON was accepted";
  } catch (const InvalidValue& e) {
    EXPECT_NE(std::string(e.what()).find("broken.json: not valid JSON"), std::string::npos)
        << e.what();
  }
}

// Files of other tokenizer families, or with settings this reader does not
// implement, are refused with a message naming what was found.
TEST(TokenizerTest, RefusesFilesItDoesNotUnderstand) {
  // Building blocks for the post-processor templates below. Since a patched array replaces the
  // original, a "pair" of just these two has no sequence B.
  const json sequence_a = {{"Sequence", {{"id", "A"}, {"type_id", 0}}}};
  const json cls = {{"SpecialToken", {{"id", "[CLS]"}, {"type_id", 0}}}};
  // Each patch spoils one aspect of a working file, so the message can be tied to it. The patches
  // with null delete a key, which is how a missing type or pre-tokenizer is produced.
  const struct {
    const char* name;
    json patch;
    const char* message;
  } cases[] = {
      {"bpe model", {{"model", {{"type", "BPE"}}}}, "model \"BPE\" is not supported"},
      {"model without type", json::parse(R"({"model": {"type": null}})"), "model has no \"type\""},
      {"other pre-tokenizer",
       {{"pre_tokenizer", {{"type", "Whitespace"}}}},
       "pre_tokenizer \"Whitespace\" is not supported"},
      {"no pre-tokenizer", json::parse(R"({"pre_tokenizer": null})"), "pre_tokenizer is missing"},
      {"other normalizer",
       {{"normalizer", {{"type", "Sequence"}}}},
       "normalizer \"Sequence\" is not supported"},
      {"normalizer flag of the wrong type",
       {{"normalizer", {{"lowercase", "yes"}}}},
       "normalizer.lowercase must be true or false"},
      {"roberta post-processor",
       {{"post_processor", {{"type", "RobertaProcessing"}}}},
       "post_processor \"RobertaProcessing\" is not supported"},
      {"template without sequence B",
       {{"post_processor", {{"pair", json::array({cls, sequence_a})}}}},
       "post_processor.pair must hold sequence A and sequence B exactly once"},
      {"template naming an unknown special token",
       {{"post_processor",
         {{"single",
           json::array({{{"SpecialToken", {{"id", "[BOS]"}, {"type_id", 0}}}}, sequence_a})}}}},
       "special token \"[BOS]\" is not in special_tokens"},
      {"single-word added token",
       {{"added_tokens",
         json::array({{{"id", 5}, {"content", "x"}, {"single_word", true}, {"special", true}}})}},
       "added token \"x\": single_word matching is not supported"},
      {"unknown token outside the vocabulary",
       {{"model", {{"unk_token", "[NOPE]"}}}},
       "the unknown token \"[NOPE]\" is not in the WordPiece vocabulary"},
      {"negative id", {{"model", {{"vocab", {{"[UNK]", -1}}}}}}, "must be a token id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      make_tokenizer(c.patch);
      // Records the failure and carries on, so one wrongly accepted file does not hide the
      // remaining cases.
      ADD_FAILURE() << "accepted";
    } catch (const InvalidValue& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      // Searching backwards from position 0 can match only at the start, so this demands a prefix.
      // Text given to from_json has no path, and errors carry this name instead.
      EXPECT_EQ(std::string(e.what()).rfind("tokenizer.json: ", 0), 0u) << e.what();
    }
  }
  // Valid JSON whose top level is not an object.
  EXPECT_THROW(Tokenizer::from_json("[1, 2]"), InvalidValue);
  // Three special tokens around a pair leave no room for text in 3 tokens.
  EXPECT_THROW(make_tokenizer(json::object(), 3), InvalidValue);
  // The smallest accepted limit: 4 minus the 3 special tokens leaves one for text.
  EXPECT_NO_THROW(make_tokenizer(json::object(), 4));
}

// Text from web pages is not always valid UTF-8. Each malformed sequence reads
// as U+FFFD, which cleaning removes, so the result equals the text without it.
TEST(TokenizerTest, ReadsMalformedUtf8AsRemovableReplacementCharacters) {
  // Some literals are split in two because a hex escape swallows every hex digit after it:
  // "\x80cd" would be read as one escape, not as a byte followed by "cd".
  const struct {
    const char* name;
    std::string bad;
    std::string same_as;
  } cases[] = {
      {"stray continuation byte",
       "ab\x80"
       "cd",
       "abcd"},
      {"invalid lead bytes", "x\xFF\xFEy", "xy"},
      {"sequence cut short by text", "caf\xC3 latte", "caf latte"},
      {"sequence cut short by the end", "end\xE2\x82", "end"},
      {"overlong slash",
       "a\xC0\xAF"
       "b",
       "ab"},
      {"encoded surrogate", "a\xED\xA0\x80z", "az"},
      {"beyond U+10FFFF", "a\xF4\x90\x80\x80z", "az"},
      {"valid neighbours survive", "\xC3\xA9t\xC3\xA9\xFF", "\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing two encodings avoids listing ids, and a stray word break shows up too: "ab cd"
    // would not give the ids of "abcd".
    EXPECT_EQ(bert().encode(c.bad).input_ids, bert().encode(c.same_as).input_ids);
  }
}

TEST(TokenizerTest, PadsFromTheCallersOptionsBeforeTheFile) {
  json config = base_tokenizer();
  // The two settings are told apart by overriding just one. The caller's pad_id 0 must beat the
  // file's 7, while pad_type_id, left unset by the caller, must come from the file as 1.
  config["padding"] = {{"pad_id", 7}, {"pad_type_id", 1}};
  TokenizerOptions options;
  options.pad_id = 0;
  const Tokenizer tokenizer = Tokenizer::from_json(config.dump(), options);
  const std::vector<std::string> texts = {"hello world", "hi"};
  const BatchEncoding batch = tokenizer.encode_batch(texts);
  // "hello world" takes 4 ids with its special tokens and "hi" takes 3, so the second row gets one
  // padding cell: id 0, type 1, mask 0.
  ASSERT_EQ(batch.columns, 4u);
  EXPECT_EQ(batch.input_ids, (std::vector<std::int64_t>{101, 7592, 2088, 102, 101, 7632, 102, 0}));
  EXPECT_EQ(batch.token_type_ids, (std::vector<std::int64_t>{0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(batch.attention_mask, (std::vector<std::int64_t>{1, 1, 1, 1, 1, 1, 1, 0}));

  // An empty batch is valid and has no width, not even that of the special tokens.
  const BatchEncoding empty = tokenizer.encode_batch({});
  EXPECT_EQ(empty.rows, 0u);
  EXPECT_EQ(empty.columns, 0u);
  EXPECT_TRUE(empty.input_ids.empty());
}

// One tokenizer serves the HTTP thread, mesh threads and the reindex thread
// at once; encoding must keep no shared working state.
TEST(TokenizerTest, EncodesTheSameOnManyThreadsAtOnce) {
  std::vector<std::string> texts;
  for (const json& c : expected().at("variants").at(0).at("cases")) texts.push_back(c.at("text"));
  // Besides giving the reference result, this call builds the shared tokenizer before any thread
  // starts, so the threads overlap in encoding and not in construction.
  const BatchEncoding alone = bert().encode_batch(texts);

  // Sized up front because each thread keeps a reference to its own element, which growing the
  // vector would invalidate. No element is shared, so no lock is needed.
  std::vector<BatchEncoding> results(4);
  std::vector<std::thread> threads;
  for (auto& result : results) {
    threads.emplace_back([&] {
      for (int round = 0; round < 5; ++round) result = bert().encode_batch(texts);
    });
  }
  // All threads must be joined before the results are read, and before the vector of threads is
  // destroyed, since destroying a joinable thread ends the program.
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(result.input_ids, alone.input_ids);
}

}  // namespace
}  // namespace moorlet
