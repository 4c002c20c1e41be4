// Text cut by FTS5's own tokenizers, as its indexes hold it.
#include "storage/fts_tokens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/database.h"
#include "support/temp_database.h"

namespace moorlet {
namespace {

using Tokens = std::vector<std::string>;

TEST(FtsTokens, AsTheIndexesHoldThem) {
  testing::TempDatabase database;
  PooledConnection db = get_db();
  EXPECT_EQ(fts_tokens(*db, "unicode61", "Café crème, DON'T panic!"),
            (Tokens{"cafe", "creme", "don", "t", "panic"}));
  EXPECT_EQ(fts_tokens(*db, "trigram", "ÄbC\x01"), (Tokens{"äbc", "bc\x01"}));
  EXPECT_EQ(fts_tokens(*db, "unicode61", ""), Tokens{});
  EXPECT_THROW(fts_tokens(*db, "no-such-tokenizer", "text"), DatabaseError);
}

}  // namespace
}  // namespace moorlet
