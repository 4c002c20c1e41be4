// Reading tokenizer.json (see tokenizer.h): every section the encoder depends
// on is checked here, so that a file describing some other tokenizer fails at
// load time with a message naming the section, never later with wrong ids.
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "base/utf8.h"
#include "semantic/tokenizer.h"
#include "semantic/unicode_chars.h"

namespace moorlet {

using nlohmann::json;

// Builds a ready Tokenizer out of JSON text. Tokenizer::from_file loads the bytes and hands them
// to from_json, which parses them and runs a short-lived TokenizerReader over the parsed document.
// Its read() constructs the Tokenizer from the normalizer and the model, then lets the
// added-token, post-processor and padding steps fill in the rest, and ends by checking the length
// limit against the special tokens. The reader changes neither the document nor the options.
// Problems in a section are thrown as InvalidValue through fail(), and from_json puts the
// document's name in front of the message.
class TokenizerReader {
 public:
  TokenizerReader(const json& root, const TokenizerOptions& options)
      : root_(root), options_(options) {}

  Tokenizer read();

 private:
  // Being noreturn lets callers dereference a pointer straight after a null check that ends in
  // fail(), with no else branch.
  [[noreturn]] static void fail(const std::string& message) { throw InvalidValue(message); }

  static const json* member(const json& object, const char* key);
  static bool flag(const json& object, const char* key, bool fallback, const std::string& where);
  static std::int64_t id_value(const json& value, const std::string& where);
  static std::string string_value(const json& value, const std::string& where);
  static std::string type_of(const json& section, const std::string& where);

  std::optional<BertNormalizer> read_normalizer();
  void check_pre_tokenizer();
  WordPiece read_model();
  void read_added_tokens(Tokenizer& tokenizer);
  void read_post_processor(Tokenizer& tokenizer);
  void read_padding(Tokenizer& tokenizer);
  std::vector<Tokenizer::TemplatePiece> read_template(const json& pieces,
                                                      const json& special_tokens,
                                                      const std::string& where, int sequences);

  // Both references are borrowed, so the parsed document and the options must outlive the reader.
  // from_json meets this by using the reader as a temporary within one statement.
  const json& root_;
  const TokenizerOptions& options_;
};

// A key holding an explicit null counts as absent, so optional settings written as null take their
// defaults. The returned pointer leads into the parsed document and must not be kept longer than
// it.
const json* TokenizerReader::member(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// The fallback covers only a missing or null key. A value of another type, such as 1 or "true", is
// an error and is not converted.
bool TokenizerReader::flag(const json& object, const char* key, bool fallback,
                           const std::string& where) {
  const json* value = member(object, key);
  if (value == nullptr) return fallback;
  if (!value->is_boolean()) fail(where + "." + key + " must be true or false");
  return value->get<bool>();
}

// The parser stores -1 as a signed number and 5.0 as a float, so both fail the unsigned test. The
// upper bound keeps ids within 32 bits: 2147483647 passes and 2147483648 is refused.
std::int64_t TokenizerReader::id_value(const json& value, const std::string& where) {
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > INT32_MAX) {
    fail(where + " must be a token id (a non-negative integer)");
  }
  return value.get<std::int64_t>();
}

std::string TokenizerReader::string_value(const json& value, const std::string& where) {
  if (!value.is_string()) fail(where + " must be a string");
  return value.get<std::string>();
}

// Checks that the section is an object before looking inside, so once this returns, callers can
// use object-only operations such as value() on the same section.
std::string TokenizerReader::type_of(const json& section, const std::string& where) {
  if (!section.is_object()) fail(where + " must be an object");
  const json* type = member(section, "type");
  if (type == nullptr) fail(where + " has no \"type\"");
  return string_value(*type, where + ".type");
}

std::optional<BertNormalizer> TokenizerReader::read_normalizer() {
  const json* section = member(root_, "normalizer");
  // A file without a normalizer is accepted. The tokenizer then holds none, and read_added_tokens
  // leaves the content of added tokens as written.
  if (section == nullptr) return std::nullopt;
  const std::string type = type_of(*section, "normalizer");
  if (type != "BertNormalizer") {
    fail("normalizer \"" + type + "\" is not supported (only BertNormalizer)");
  }
  BertNormalizer::Options o;
  o.clean_text = flag(*section, "clean_text", true, "normalizer");
  o.handle_chinese_chars = flag(*section, "handle_chinese_chars", true, "normalizer");
  o.lowercase = flag(*section, "lowercase", true, "normalizer");
  // Left unset, accents go with case: an uncased model strips them.
  o.strip_accents = flag(*section, "strip_accents", o.lowercase, "normalizer");
  return BertNormalizer(o);
}

// Returns nothing because only the type matters here; no options of the section are read. Unlike
// the normalizer, a missing section is an error.
void TokenizerReader::check_pre_tokenizer() {
  const json* section = member(root_, "pre_tokenizer");
  if (section == nullptr) fail("pre_tokenizer is missing (only BertPreTokenizer is supported)");
  const std::string type = type_of(*section, "pre_tokenizer");
  if (type != "BertPreTokenizer") {
    fail("pre_tokenizer \"" + type + "\" is not supported (only BertPreTokenizer)");
  }
}

// Only the vocabulary is mandatory. The unknown token, the continuation prefix and the word length
// limit fall back to "[UNK]", "##" and 100 when they are missing or null.
WordPiece TokenizerReader::read_model() {
  const json* section = member(root_, "model");
  if (section == nullptr) fail("model is missing");
  const std::string type = type_of(*section, "model");
  if (type != "WordPiece") fail("model \"" + type + "\" is not supported (only WordPiece)");

  const json* unk = member(*section, "unk_token");
  const json* prefix = member(*section, "continuing_subword_prefix");
  const json* max_chars = member(*section, "max_input_chars_per_word");
  const json* vocab = member(*section, "vocab");
  if (vocab == nullptr || !vocab->is_object() || vocab->empty()) {
    fail("model.vocab must be a non-empty object of tokens and ids");
  }
  // Checked before the get() below, which would otherwise convert a negative or fractional number
  // to size_t without complaint.
  if (max_chars != nullptr && !max_chars->is_number_unsigned()) {
    fail("model.max_input_chars_per_word must be a non-negative integer");
  }
  std::vector<std::pair<std::string, std::int64_t>> entries;
  entries.reserve(vocab->size());
  // Items come in key order, not in id order, so each id has to travel with its token; the
  // position in entries says nothing about the id.
  for (const auto& [token, id] : vocab->items()) {
    entries.emplace_back(token, id_value(id, "model.vocab[\"" + token + "\"]"));
  }
  return WordPiece(
      std::move(entries), unk ? string_value(*unk, "model.unk_token") : std::string("[UNK]"),
      prefix ? string_value(*prefix, "model.continuing_subword_prefix") : std::string("##"),
      max_chars ? max_chars->get<std::size_t>() : std::size_t{100});
}

// Needs the tokenizer's normalizer to be in place already, because tokens matched in normalised
// text must go through the same normalizer as that text. Each usable token lands in one of two
// lists, raw_added_ or normalized_added_, according to the form of text it is matched against.
void TokenizerReader::read_added_tokens(Tokenizer& tokenizer) {
  const json* section = member(root_, "added_tokens");
  if (section == nullptr) return;
  if (!section->is_array()) fail("added_tokens must be a list");
  for (const json& entry : *section) {
    if (!entry.is_object()) fail("added_tokens entries must be objects");
    const json* content = member(entry, "content");
    const json* id = member(entry, "id");
    if (content == nullptr || id == nullptr) fail("added_tokens entries need a content and an id");
    const std::string text = string_value(*content, "added_tokens content");
    const std::string where = "added token \"" + text + "\"";
    if (text.empty()) continue;  // an empty token can never match
    // Refused outright, since ignoring the flag would let the token match inside longer words and
    // change the ids.
    if (flag(entry, "single_word", false, where)) {
      fail(where + ": single_word matching is not supported");
    }
    Tokenizer::AddedToken token;
    token.id = id_value(*id, where + " id");
    token.lstrip = flag(entry, "lstrip", false, where);
    token.rstrip = flag(entry, "rstrip", false, where);
    // Special tokens are matched as written unless the file says otherwise;
    // other added tokens are matched in the normalised text.
    const bool normalized = flag(entry, "normalized", !flag(entry, "special", false, where), where);
    append_code_points(text, token.content);
    // With lowercasing on, for example, a token written "Foo" has to be stored as "foo", or it
    // would not match text that has already been lowercased.
    if (normalized && tokenizer.normalizer_) {
      std::u32string scratch;
      tokenizer.normalizer_->normalize(token.content, scratch);
    }
    // Recorded under the spelling in the file, and before the check for empty content below. A
    // token that normalises to nothing therefore keeps its text and id here but joins neither
    // matching list.
    tokenizer.added_ids_.emplace_back(text, token.id);
    if (token.content.empty()) continue;
    (normalized ? tokenizer.normalized_added_ : tokenizer.raw_added_).push_back(std::move(token));
  }
}

// Translates one template into pieces in file order. A sequence piece records which text goes
// there, 0 for A and 1 for B, while a special token piece carries the ids looked up in
// special_tokens. The ids are copied, so the result does not depend on the JSON.
std::vector<Tokenizer::TemplatePiece> TokenizerReader::read_template(const json& pieces,
                                                                     const json& special_tokens,
                                                                     const std::string& where,
                                                                     int sequences) {
  if (!pieces.is_array()) fail(where + " must be a list");
  std::vector<Tokenizer::TemplatePiece> result;
  int seen[2] = {0, 0};
  for (const json& piece : pieces) {
    // Exactly one key is required because the key itself names the kind of piece; this also makes
    // the begin() calls below valid.
    if (!piece.is_object() || piece.size() != 1)
      fail(where + " entries must be single-key objects");
    const std::string kind = piece.begin().key();
    const json& body = piece.begin().value();
    if (!body.is_object()) fail(where + "." + kind + " must be an object");
    Tokenizer::TemplatePiece out;
    if (const json* type_id = member(body, "type_id"))
      out.type_id = id_value(*type_id, where + " type_id");
    // A missing id becomes a null value here, which string_value rejects with a message naming the
    // piece.
    const std::string name = string_value(body.value("id", json()), where + "." + kind + ".id");
    if (kind == "Sequence") {
      if (name != "A" && name != "B") fail(where + ": unknown sequence \"" + name + "\"");
      out.sequence = name == "A" ? 0 : 1;
      ++seen[out.sequence];
    } else if (kind == "SpecialToken") {
      const json* special =
          special_tokens.is_object() ? member(special_tokens, name.c_str()) : nullptr;
      if (special == nullptr || !special->is_object()) {
        fail(where + ": special token \"" + name + "\" is not in special_tokens");
      }
      const json* ids = member(*special, "ids");
      if (ids == nullptr || !ids->is_array()) fail("special token \"" + name + "\" has no ids");
      for (const json& id : *ids)
        out.special_ids.push_back(id_value(id, "special token \"" + name + "\" ids"));
    } else {
      fail(where + ": unknown template piece \"" + kind + "\"");
    }
    result.push_back(std::move(out));
  }
  // A single template needs A once and no B; a pair template needs each once. Their order is not
  // checked, so a pair that puts B first is accepted.
  if (seen[0] != 1 || seen[1] != (sequences == 2 ? 1 : 0)) {
    fail(where + " must hold sequence A" + std::string(sequences == 2 ? " and sequence B" : "") +
         " exactly once");
  }
  return result;
}

void TokenizerReader::read_post_processor(Tokenizer& tokenizer) {
  using Piece = Tokenizer::TemplatePiece;
  const json* section = member(root_, "post_processor");
  if (section == nullptr) {
    // No special tokens; the second text of a pair still gets type 1.
    tokenizer.single_ = {Piece{0, {}, 0}};
    tokenizer.pair_ = {Piece{0, {}, 0}, Piece{1, {}, 1}};
    return;
  }
  const std::string type = type_of(*section, "post_processor");
  if (type == "TemplateProcessing") {
    // A missing special_tokens becomes an empty object, which is fine for a template made of
    // sequences alone; a SpecialToken piece then fails in its lookup.
    const json special = section->value("special_tokens", json::object());
    tokenizer.single_ =
        read_template(section->value("single", json()), special, "post_processor.single", 1);
    tokenizer.pair_ =
        read_template(section->value("pair", json()), special, "post_processor.pair", 2);
  } else if (type == "BertProcessing") {
    // "cls": ["[CLS]", 101], "sep": ["[SEP]", 102]
    auto special_id = [&](const char* key) {
      const json* value = member(*section, key);
      if (value == nullptr || !value->is_array() || value->size() != 2) {
        fail(std::string("post_processor.") + key + " must be [token, id]");
      }
      // Only the id at index 1 is used; the token text at index 0 is not compared with the
      // vocabulary.
      return id_value((*value)[1], std::string("post_processor.") + key + " id");
    };
    const std::int64_t cls = special_id("cls");
    const std::int64_t sep = special_id("sep");
    // With cls 101 and sep 102, a single text becomes 101 A 102, all of type 0. A pair becomes 101
    // A 102 of type 0 followed by B 102 of type 1. The -1 marks a piece that stands for no input
    // text.
    tokenizer.single_ = {Piece{-1, {cls}, 0}, Piece{0, {}, 0}, Piece{-1, {sep}, 0}};
    tokenizer.pair_ = {Piece{-1, {cls}, 0}, Piece{0, {}, 0}, Piece{-1, {sep}, 0}, Piece{1, {}, 1},
                       Piece{-1, {sep}, 1}};
  } else {
    fail("post_processor \"" + type +
         "\" is not supported (only TemplateProcessing and BertProcessing)");
  }
}

void TokenizerReader::read_padding(Tokenizer& tokenizer) {
  const json* section = member(root_, "padding");
  if (section != nullptr) {
    if (!section->is_object()) fail("padding must be an object");
    if (const json* id = member(*section, "pad_id"))
      tokenizer.pad_id_ = id_value(*id, "padding.pad_id");
    if (const json* type = member(*section, "pad_type_id")) {
      tokenizer.pad_type_id_ = id_value(*type, "padding.pad_type_id");
    }
  }
  // Applied after the file's values so that the caller's choice wins. A malformed padding section
  // still fails, even when both values are overridden.
  if (options_.pad_id) tokenizer.pad_id_ = *options_.pad_id;
  if (options_.pad_type_id) tokenizer.pad_type_id_ = *options_.pad_type_id;
}

Tokenizer TokenizerReader::read() {
  if (!root_.is_object()) fail("the document is not a JSON object");
  std::optional<BertNormalizer> normalizer = read_normalizer();
  check_pre_tokenizer();
  // The order matters from here on: read_added_tokens uses the normalizer now held by the
  // tokenizer, and the counts below need the templates from read_post_processor.
  Tokenizer tokenizer(std::move(normalizer), read_model());
  read_added_tokens(tokenizer);
  read_post_processor(tokenizer);
  read_padding(tokenizer);

  // Counts ids rather than pieces, since one special token may expand to several. Sequence pieces
  // hold no ids and add nothing.
  auto count = [](const std::vector<Tokenizer::TemplatePiece>& pieces) {
    std::size_t n = 0;
    for (const auto& piece : pieces) n += piece.special_ids.size();
    return n;
  };
  tokenizer.added_single_ = count(tokenizer.single_);
  tokenizer.added_pair_ = count(tokenizer.pair_);
  tokenizer.max_length_ = options_.max_length;
  // The larger of the two counts decides. BertProcessing adds 2 ids to a single text and 3 to a
  // pair, so a limit of 3 is refused and 4 is the smallest accepted.
  if (tokenizer.max_length_ <= std::max(tokenizer.added_single_, tokenizer.added_pair_)) {
    fail("a maximum length of " + std::to_string(tokenizer.max_length_) +
         " tokens leaves no room for text besides the special tokens");
  }
  return tokenizer;
}

Tokenizer Tokenizer::from_json(std::string_view json_text, const TokenizerOptions& options,
                               std::string_view name) {
  const std::string prefix = std::string(name) + ": ";
  json root;
  // Parsing has its own try block so that a syntax error is reported as invalid JSON, apart from
  // well-formed JSON with unexpected content.
  try {
    root = json::parse(json_text);
  } catch (const json::exception& e) {
    throw InvalidValue(prefix + "not valid JSON (" + e.what() + ")");
  }
  try {
    return TokenizerReader(root, options).read();
  } catch (const InvalidValue& e) {
    throw InvalidValue(prefix + e.what());
  } catch (const json::exception& e) {
    // A value of an unexpected JSON type deep inside a section.
    throw InvalidValue(prefix + "unexpected content (" + e.what() + ")");
  }
}

Tokenizer Tokenizer::from_file(const std::filesystem::path& path, const TokenizerOptions& options) {
  // Binary mode keeps the bytes exactly as stored, without newline translation on platforms that
  // do it.
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that cannot be opened sets failbit without eofbit, which is what this catches. An empty
  // file passes and is then reported by from_json as invalid JSON.
  if (!in && !in.eof()) throw InvalidValue("cannot read tokenizer file " + path.string());
  return from_json(text, options, path.string());
}

}  // namespace moorlet
