// Identities against the published vectors, the identity file, signatures
// and encryption to an identity.
#include "reticulum/identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "reticulum/crypto.h"
#include "reticulum/destination.h"
#include "reticulum/token.h"
#include "support/temp_dir.h"
#include "vectors.h"

namespace reticulum {
namespace {

using testing::hex;
using testing::load_vectors;

TEST(IdentityTest, ReproducesPublishedIdentities) {
  moorlet::testing::TempDir dir;
  const nlohmann::json all_v = load_vectors("identities.json")["vectors"];
  for (const auto& v : all_v) {
    SCOPED_TRACE(v["label"].get<std::string>());
    const auto& in = v["inputs"];
    const auto& want = v["expected"];
    Bytes private_key = hex(in["private_key_hex"]);
    Bytes joined = hex(in["x25519_priv_hex"]);
    Bytes ed = hex(in["ed25519_priv_hex"]);
    joined.insert(joined.end(), ed.begin(), ed.end());
    // The private key is the X25519 half followed by the Ed25519 half; swapping them would give a
    // different identity.
    ASSERT_EQ(joined, private_key);

    Identity id = Identity::from_private_key(private_key);
    EXPECT_EQ(to_hex(id.public_key()), want["public_key_hex"]);
    EXPECT_EQ(to_hex(id.hash()), want["identity_hash_hex"]);
    std::string name = v["destination_full_name"];
    EXPECT_EQ(to_hex(name_hash(name)), want["name_hash_hex"]);
    Destination dest(id, Direction::IN, DestinationType::SINGLE, "lxmf", {"delivery"});
    // The name is built from the application name and its aspects. It must match the vector's name
    // first, or the hash comparison below would be about another destination.
    ASSERT_EQ(dest.name(), name);
    EXPECT_EQ(to_hex(dest.hash()), want["destination_hash_hex"]);

    // The file is the bare 64-byte key, readable by its owner only.
    std::string path = dir.file(v["label"].get<std::string>());
    id.save(path);
    std::ifstream file(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    Bytes stored((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(stored, private_key);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // st_mode also holds the file type, so the mask keeps just the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Identity::load(path).public_key(), id.public_key());
  }
}

TEST(IdentityTest, SaveReplacesAnExistingFileAndLeavesNoTemporaries) {
  moorlet::testing::TempDir dir;
  std::string path = dir.file("id");
  // The first file is loosened to 0644 so that the check for 0600 below proves save() sets the
  // mode itself instead of keeping that of the file it replaces.
  Identity::create().save(path);
  ::chmod(path.c_str(), 0644);
  Identity second = Identity::create();
  second.save(path);
  EXPECT_EQ(Identity::load(path).hash(), second.hash());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Exactly one entry means that whatever else save() may have created in the directory is gone
  // again.
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST(IdentityTest, LoadRefusesFilesThatAreNotAKey) {
  moorlet::testing::TempDir dir;
  EXPECT_THROW(Identity::load(dir.file("missing")), std::runtime_error);
  // The sizes 63 and 65 sit on either side of the 64-byte key, so neither a short nor an overlong
  // file may be padded or cut to fit.
  for (size_t size : {0, 63, 65, 200}) {
    std::ofstream(dir.file("bad"), std::ios::binary | std::ios::trunc) << std::string(size, 'k');
    EXPECT_THROW(Identity::load(dir.file("bad")), std::runtime_error) << size;
  }
  EXPECT_THROW(Identity::create().save(dir.file("no/such/dir/id")), std::runtime_error);
  // An identity built from a public key has no private half to save or sign with. That is reported
  // as logic_error, while file trouble is runtime_error, so callers can tell the two apart.
  Identity public_only = Identity::from_public_key(Identity::create().public_key());
  EXPECT_THROW(public_only.save(dir.file("pub")), std::logic_error);
  EXPECT_THROW(public_only.sign({1}), std::logic_error);
}

TEST(IdentityTest, FreshIdentitiesDifferAndSign) {
  Identity a = Identity::create();
  Identity b = Identity::create();
  EXPECT_NE(a.hash(), b.hash());
  Bytes message = to_bytes("announce me");
  Bytes signature = a.sign(message);
  // Verification needs only the public half, as a peer would have it.
  Identity a_public = Identity::from_public_key(a.public_key());
  EXPECT_TRUE(a_public.verify(signature, message));
  EXPECT_FALSE(b.verify(signature, message));
  signature[10] ^= 1;
  EXPECT_FALSE(a_public.verify(signature, message));
  // An Ed25519 signature is 64 bytes; a wrong length is answered with false, not with an
  // exception.
  EXPECT_FALSE(a_public.verify(Bytes(63), message));
}

TEST(IdentityTest, EncryptsToLongTermAndRatchetKeys) {
  Identity bob = Identity::create();
  Identity bob_public = Identity::from_public_key(bob.public_key());
  Bytes message = to_bytes("a single packet for bob");

  Bytes sealed = bob_public.encrypt(message);
  EXPECT_EQ(bob.decrypt(sealed), message);
  EXPECT_FALSE(Identity::create().decrypt(sealed).has_value());
  // The message is a 32-byte ephemeral public key followed by a token. Byte 0 falls in that key,
  // byte 40 in the IV and the last byte in the MAC.
  for (size_t i : {size_t{0}, size_t{40}, sealed.size() - 1}) {
    Bytes tampered = sealed;
    tampered[i] ^= 0x01;
    EXPECT_FALSE(bob.decrypt(tampered).has_value()) << i;
  }
  // 60 bytes leave 28 after the ephemeral key, well short of the smallest token of 64.
  EXPECT_FALSE(bob.decrypt(Bytes(sealed.begin(), sealed.begin() + 60)).has_value());

  // Encrypting to a ratchet key: the salt is still the identity hash.
  X25519PrivateKey ratchet = X25519PrivateKey::generate();
  X25519PrivateKey ephemeral = X25519PrivateKey::generate();
  Bytes iv(16, 0x44);
  // Here the caller supplies the ephemeral key and the IV, which lets the test rebuild the token
  // key on its own.
  Bytes to_ratchet = bob_public.encrypt_with(message, ratchet.public_bytes(), ephemeral, iv);
  ASSERT_EQ(Bytes(to_ratchet.begin(), to_ratchet.begin() + 32), ephemeral.public_bytes());
  // The receiver's side of the exchange: the ratchet's private key with the ephemeral public key
  // yields the same secret that the sender got from the opposite halves.
  Token token(derive_token_key(*ratchet.exchange(ephemeral.public_bytes()), bob.hash()));
  EXPECT_EQ(token.decrypt(to_ratchet.data() + 32, to_ratchet.size() - 32), message);
  // Without the ratchet key bob derives a different secret from his long-term key, so the MAC does
  // not match.
  EXPECT_FALSE(bob.decrypt(to_ratchet).has_value());
}

}  // namespace
}  // namespace reticulum
