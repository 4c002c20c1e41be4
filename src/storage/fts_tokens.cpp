// Tokenizing through FTS5 (see fts_tokens.h). FTS5 hands its extension
// interface out only through a pointer bound to "SELECT fts5(?)"; from it the
// built-in tokenizers are found by name and run on text of our choosing.

#include "storage/fts_tokens.h"

#include <memory>

#include "storage/database.h"

namespace moorlet {

namespace {

fts5_api* fts5_interface(Connection& db) {
  sqlite3* handle = db.handle();
  if (handle == nullptr) throw DatabaseError(SQLITE_MISUSE, "Cannot operate on a closed database.");
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(handle, "SELECT fts5(?1)", -1, &raw, nullptr);
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> select(raw, sqlite3_finalize);
  if (rc != SQLITE_OK) throw DatabaseError(rc, sqlite3_errmsg(handle));
  fts5_api* api = nullptr;
  rc = sqlite3_bind_pointer(raw, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  if (rc != SQLITE_OK) throw DatabaseError(rc, sqlite3_errmsg(handle));
  sqlite3_step(raw);
  if (api == nullptr) throw DatabaseError(SQLITE_ERROR, "The full-text engine is not available.");
  return api;
}

int collect_token(void* context, int /*flags*/, const char* token, int size, int /*start*/, int /*end*/) {
  static_cast<std::vector<std::string>*>(context)->emplace_back(token, static_cast<size_t>(size));
  return SQLITE_OK;
}

}  // namespace

std::vector<std::string> fts_tokens(Connection& db, std::string_view tokenizer, std::string_view text) {
  fts5_api* api = fts5_interface(db);
  void* user_data = nullptr;
  fts5_tokenizer methods{};
  const std::string name(tokenizer);
  int rc = api->xFindTokenizer(api, name.c_str(), &user_data, &methods);
  if (rc != SQLITE_OK) throw DatabaseError(rc, "No full-text tokenizer named " + name + ".");

  Fts5Tokenizer* instance = nullptr;
  rc = methods.xCreate(user_data, nullptr, 0, &instance);
  if (rc != SQLITE_OK) throw DatabaseError(rc, "Cannot create the full-text tokenizer " + name + ".");
  const auto destroy = [&methods](Fts5Tokenizer* t) { methods.xDelete(t); };
  std::unique_ptr<Fts5Tokenizer, decltype(destroy)> owned(instance, destroy);

  std::vector<std::string> tokens;
  rc = methods.xTokenize(instance, &tokens, FTS5_TOKENIZE_DOCUMENT, text.data(), static_cast<int>(text.size()),
                         collect_token);
  if (rc != SQLITE_OK) throw DatabaseError(rc, "The full-text tokenizer " + name + " failed.");
  return tokens;
}

}  // namespace moorlet
