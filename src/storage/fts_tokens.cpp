// Tokenizing through FTS5 (see fts_tokens.h). FTS5 hands its extension
// interface out only through a pointer bound to "SELECT fts5(?)"; from it the
// built-in tokenizers are found by name and run on text of our choosing.

#include "storage/fts_tokens.h"


#include "storage/database.h"

namespace moorlet {

namespace {

fts5_api* fts5_interface(Connection& db) {
  if (db.handle() == nullptr) throw DatabaseError(SQLITE_MISUSE, "Cannot operate on a closed database.");
  // Kept prepared: the search page makes a tokenizer on every search, and
  // parsing this again cost more than the rest of making one.
  CachedStatement select = db.cached("SELECT fts5(?1)");
  fts5_api* api = nullptr;
  select->bind_pointer(1, static_cast<void*>(&api), "fts5_api_ptr");
  select->step();
  if (api == nullptr) throw DatabaseError(SQLITE_ERROR, "The full-text engine is not available.");
  return api;
}

int collect_token(void* context, int /*flags*/, const char* token, int size, int start, int end) {
  static_cast<std::vector<FtsToken>*>(context)->push_back(
      {std::string(token, static_cast<size_t>(size)), static_cast<size_t>(start), static_cast<size_t>(end)});
  return SQLITE_OK;
}

}  // namespace

FtsTokenizer::FtsTokenizer(Connection& db, std::string_view name) : name_(name) {
  fts5_api* api = fts5_interface(db);
  void* user_data = nullptr;
  int rc = api->xFindTokenizer(api, name_.c_str(), &user_data, &methods_);
  if (rc != SQLITE_OK) throw DatabaseError(rc, "No full-text tokenizer named " + name_ + ".");
  rc = methods_.xCreate(user_data, nullptr, 0, &instance_);
  if (rc != SQLITE_OK) throw DatabaseError(rc, "Cannot create the full-text tokenizer " + name_ + ".");
}

FtsTokenizer::~FtsTokenizer() { methods_.xDelete(instance_); }

std::vector<FtsToken> FtsTokenizer::spans(std::string_view text) const {
  std::vector<FtsToken> tokens;
  // About one token for every six bytes of prose: growing the list step by
  // step would move every token already cut a dozen times over.
  tokens.reserve(text.size() / 6 + 1);
  const int rc = methods_.xTokenize(instance_, &tokens, FTS5_TOKENIZE_DOCUMENT, text.data(),
                                    static_cast<int>(text.size()), collect_token);
  if (rc != SQLITE_OK) throw DatabaseError(rc, "The full-text tokenizer " + name_ + " failed.");
  return tokens;
}

std::vector<std::string> FtsTokenizer::tokens(std::string_view text) const {
  std::vector<std::string> texts;
  for (FtsToken& token : spans(text)) texts.push_back(std::move(token.text));
  return texts;
}

std::vector<std::string> fts_tokens(Connection& db, std::string_view tokenizer, std::string_view text) {
  return FtsTokenizer(db, tokenizer).tokens(text);
}

}  // namespace moorlet
