#include "client/MessageCrypto.h"

#include "CryptoTestSupport.h"
#include "client/HexText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace paxelle {
namespace {

using testing::Hex;
using testing::Mode;
using testing::ReadBytes;
using testing::RunOpenssl;
using testing::TempDir;
using testing::Unhex;
using testing::WriteBytes;

constexpr char kSessionKey[] = "00112233445566778899AABBCCDDEEFF";
constexpr char kRc4Options[] = "enc -rc4 -nosalt -provider legacy -provider default -K ";
// SIMPLEBLOB header of an RC4 key and of a 3DES key, both wrapped with RSA key exchange.
constexpr char kRc4BlobHeader[] = "010200000168000000A40000";
constexpr char kTripleDesBlobHeader[] = "010200000366000000A40000";
// Challenge keys: MD5 of the prepared materials, computed apart from this code.
constexpr char kStandardChallengeKey[] = "7BF47FDB66D1AA81DB0D019816FFFD03";
constexpr char kAlternateChallengeKey[] = "61985F951FB503CBE290F1CC93269C9B";

class MessageCryptoTest : public ::testing::Test {
 protected:
  MessageCryptoTest() {
    std::filesystem::create_directories(LogDir());
    log_ = std::make_unique<CTrafficLog>(LogDir().string(), SystemNow, std::chrono::seconds(5));
  }

  std::filesystem::path Store() const { return dir_.Path() / "keystore"; }
  std::filesystem::path LogDir() const { return dir_.Path() / "logs"; }
  std::filesystem::path KeyFile() const { return CMessageCrypto::KeyFilePath(Store()); }

  // Everything logged so far.
  std::string LogText() {
    EXPECT_TRUE(log_->WaitUntilWritten(std::chrono::seconds(5)));
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(LogDir())) text += ReadBytes(entry.path());
    return text;
  }

  void InstallTestKey() {
    std::filesystem::create_directories(Store());
    std::filesystem::copy_file(testing::TestKeyPath(), KeyFile());
  }

  std::string Openssl(const std::string& arguments, const std::string& input = "") {
    bool ok = false;
    const std::string out = RunOpenssl(dir_.Path(), arguments, input, ok);
    EXPECT_TRUE(ok) << arguments;
    return out;
  }

  // A SIMPLEBLOB text wrapping `keyHex` with the public half of `privateKey`,
  // made by the openssl command and byte-reversed as CryptoAPI stores it.
  std::string MakeKeyBlob(const std::filesystem::path& privateKey, const std::string& keyHex,
                          const std::string& header = kRc4BlobHeader) {
    const std::filesystem::path publicKey = dir_.Path() / "public.pem";
    EXPECT_TRUE(testing::RunCommand("openssl pkey -pubout -in '" + privateKey.string() + "' -out '" +
                                    publicKey.string() + "'"));
    std::string wrapped = Openssl("pkeyutl -encrypt -pubin -inkey '" + publicKey.string() +
                                      "' -pkeyopt rsa_padding_mode:pkcs1",
                                  Unhex(keyHex));
    std::reverse(wrapped.begin(), wrapped.end());
    return header + Hex(wrapped);
  }

  // The PUBLICKEYBLOB of a 1024-bit, e = 65537 private key in PEM, from the
  // modulus the openssl command prints: type 6, version 2, CALG_RSA_KEYX,
  // "RSA1", the bit length, the exponent, the modulus little-endian.
  std::string PublicKeyBlobHex(const std::string& pem) {
    std::string modulus = Openssl("rsa -modulus -noout", pem);
    EXPECT_EQ(modulus.rfind("Modulus=", 0), 0u) << modulus;
    if (modulus.size() < 8 + 256) return "bad modulus output";
    modulus = Unhex(modulus.substr(8, 256));
    std::reverse(modulus.begin(), modulus.end());
    return "0602000000A40000" "52534131" "00040000" "01000100" + Hex(modulus);
  }

  std::string Rc4(const std::string& keyHex, const std::string& data) {
    return Openssl(std::string(kRc4Options) + keyHex, data);
  }

  TempDir dir_;
  std::unique_ptr<CTrafficLog> log_;
};

TEST_F(MessageCryptoTest, FirstStartCreatesAPrivateKeyStoreAndLogsTheCreation) {
  CMessageCrypto crypto(*log_);
  EXPECT_FALSE(crypto.IsStarted());
  EXPECT_EQ(crypto.PublicKeyText(), "");
  ASSERT_TRUE(crypto.Startup(Store()));
  EXPECT_TRUE(crypto.IsStarted());

  EXPECT_EQ(Mode(Store()), std::filesystem::perms::owner_all);
  EXPECT_EQ(Mode(KeyFile()), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(KeyFile().filename().string(), "PaxelleWorldPayIP_Host{5B3E2C1A-7D4F-4E8B-9A61-2C0F3D8E7B14}.pem");
  EXPECT_EQ(Openssl("rsa -check -noout", ReadBytes(KeyFile())), "RSA key ok\n");
  const std::string text = crypto.PublicKeyText();
  EXPECT_EQ(text, '\x11' + PublicKeyBlobHex(ReadBytes(KeyFile())) + '\x12');

  const std::string log = LogText();
  for (const char* line : {"Trying ::CtAcCt('A')", "Failed ('A') with [0x80090016] ",
                           "NTE_BAD_KEYSET and NTE_BAD_KEY_STATE handler", "Trying ::CryptAcquireContext('B')",
                           "Success on Trying ::CryptAcquireContext('B')", "Trying ::CtGtUKy('GA')",
                           "Failed ('GA') with [0x8009000d] ", "Failure is NTE_NO_KEY", "Trying ::CryptGenKey('GB')",
                           "Success on Trying CryptGenKey('GB')"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(log.find("('C')"), std::string::npos);
}

TEST_F(MessageCryptoTest, PublicKeyTextIsTheKeysPublicKeyBlobBetweenDc1AndDc2) {
  InstallTestKey();
  CMessageCrypto crypto(*log_);
  ASSERT_TRUE(crypto.Startup(Store()));
  const std::string text = crypto.PublicKeyText();
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.front(), '\x11');
  EXPECT_EQ(text.back(), '\x12');

  EXPECT_EQ(text.substr(1, text.size() - 2), PublicKeyBlobHex(ReadBytes(testing::TestKeyPath())));

  const std::string log = LogText();
  EXPECT_NE(log.find("Success on Trying ::CtAcCt('A')"), std::string::npos);
  EXPECT_NE(log.find("Success on Trying CtGtUKy('GA')"), std::string::npos);
  EXPECT_EQ(log.find("Failed"), std::string::npos);
}

TEST_F(MessageCryptoTest, KeyPairSurvivesARestartAndIsReplacedOnlyWhenItsFileIsGone) {
  std::string first;
  {
    CMessageCrypto crypto(*log_);
    ASSERT_TRUE(crypto.Startup(Store()));
    first = crypto.PublicKeyText();
  }
  CMessageCrypto again(*log_);
  ASSERT_TRUE(again.Startup(Store()));
  EXPECT_EQ(again.PublicKeyText(), first);

  again.Shutdown();
  EXPECT_EQ(again.PublicKeyText(), "");
  std::filesystem::remove(KeyFile());
  ASSERT_TRUE(again.Startup(Store()));
  EXPECT_NE(again.PublicKeyText(), first);
  EXPECT_EQ(again.PublicKeyText().size(), first.size());
}

TEST_F(MessageCryptoTest, CorruptKeyFileIsDeletedAndReplaced) {
  std::filesystem::create_directories(Store());
  WriteBytes(KeyFile(), "-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n");
  CMessageCrypto crypto(*log_);
  ASSERT_TRUE(crypto.Startup(Store()));
  EXPECT_EQ(Openssl("rsa -check -noout", ReadBytes(KeyFile())), "RSA key ok\n");
  EXPECT_EQ(Mode(KeyFile()), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  const std::string log = LogText();
  for (const char* line : {"Failed ('A') with [0x8009000b] ", "Failed ('B') with [0x8009000f] ",
                           "Trying ::CryptAcquireContext('C')", "Success on Trying ::CryptAcquireContext('C')",
                           "Deleted Keyset ...", "Trying ::CryptAcquireContext('D')",
                           "Success on Trying ::CryptAcquireContext('D')", "Success on Trying CryptGenKey('GB')"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }

  // The new pair is the one the next start finds.
  const std::string text = crypto.PublicKeyText();
  CMessageCrypto again(*log_);
  ASSERT_TRUE(again.Startup(Store()));
  EXPECT_EQ(again.PublicKeyText(), text);
}

TEST_F(MessageCryptoTest, UnusableKeyStoreFailsTheStartWithItsReason) {
  // The store's path runs through a regular file: nothing can be opened, made or deleted.
  WriteBytes(dir_.Path() / "plain", "x");
  CMessageCrypto crypto(*log_);
  EXPECT_FALSE(crypto.Startup(dir_.Path() / "plain" / "store"));
  EXPECT_FALSE(crypto.IsStarted());
  EXPECT_EQ(crypto.PublicKeyText(), "");
  unsigned char buffer[4] = {};
  EXPECT_FALSE(crypto.EncryptChallenge(buffer, sizeof buffer, false));
  EXPECT_FALSE(crypto.GenerateRandom(sizeof buffer, buffer));

  const std::string log = LogText();
  for (const char* line : {"Failed ('B') with", "Failed ('C') with", "Attempting to Start 128 bit Crypto",
                           "Unable to Delete Keyset..."}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

TEST_F(MessageCryptoTest, SessionKeyBlobFromTheClientDecryptsRequestsAndEncryptsResponses) {
  InstallTestKey();
  CMessageCrypto crypto(*log_);
  ASSERT_TRUE(crypto.Startup(Store()));
  const std::string blob = MakeKeyBlob(testing::TestKeyPath(), kSessionKey);

  const std::string request = "TranType=Credit\x1cTranCode=Sale\x1cPurchase=1.00";
  std::string clear;
  ASSERT_TRUE(crypto.DecryptWithSessionKey(blob, Hex(Rc4(kSessionKey, request)), clear));
  EXPECT_EQ(clear, request);

  const std::string response = "<RStream>\r\n\t<CmdResponse>\r\n";
  std::string cipherHex;
  ASSERT_TRUE(crypto.EncryptWithSessionKey(blob, response, cipherHex));
  EXPECT_EQ(cipherHex.size(), response.size() * 2);
  EXPECT_EQ(cipherHex, Hex(Rc4(kSessionKey, response)));

  // Every message starts from the key's initial state.
  std::string again;
  ASSERT_TRUE(crypto.EncryptWithSessionKey(blob, response, again));
  EXPECT_EQ(again, cipherHex);
}

TEST_F(MessageCryptoTest, ClearTextEndsAtTheFirstZeroByte) {
  InstallTestKey();
  CMessageCrypto crypto(*log_);
  ASSERT_TRUE(crypto.Startup(Store()));
  const std::string blob = MakeKeyBlob(testing::TestKeyPath(), kSessionKey);
  std::string clear;
  ASSERT_TRUE(crypto.DecryptWithSessionKey(blob, Hex(Rc4(kSessionKey, std::string("ABC\0DEF", 7))), clear));
  EXPECT_EQ(clear, "ABC");

  std::string empty;
  ASSERT_TRUE(crypto.EncryptWithSessionKey(blob, "", empty));
  EXPECT_EQ(empty, "");
}

TEST_F(MessageCryptoTest, RefusesBlobsAndTextsItCannotUseAndLogsNothing) {
  InstallTestKey();
  CMessageCrypto crypto(*log_);
  ASSERT_TRUE(crypto.Startup(Store()));
  const std::string goodBlob = MakeKeyBlob(testing::TestKeyPath(), kSessionKey);
  const std::string goodCipher = Hex(Rc4(kSessionKey, "request"));

  const std::filesystem::path otherKey = dir_.Path() / "other.pem";
  ASSERT_TRUE(testing::RunCommand("openssl genrsa -out '" + otherKey.string() + "' 1024 2>/dev/null"));
  std::string lowerCase = goodBlob;
  std::transform(lowerCase.begin(), lowerCase.end(), lowerCase.begin(), [](char c) { return std::tolower(c); });

  const struct {
    const char* what;
    std::string blob;
    std::string cipher;
  } cases[] = {
      {"blob for another public key", MakeKeyBlob(otherKey, kSessionKey), goodCipher},
      {"3DES key blob", MakeKeyBlob(testing::TestKeyPath(), kSessionKey + std::string("0011223344556677"),
                                    kTripleDesBlobHeader), goodCipher},
      {"20-byte key behind an RC4 header", MakeKeyBlob(testing::TestKeyPath(), kSessionKey + std::string("00112233")),
       goodCipher},
      {"short RC4 key", MakeKeyBlob(testing::TestKeyPath(), "0011223344"), goodCipher},
      {"public key blob type", "06" + goodBlob.substr(2), goodCipher},
      {"truncated blob", goodBlob.substr(0, goodBlob.size() - 2), goodCipher},
      {"odd-length blob", goodBlob + "0", goodCipher},
      {"lower-case blob", lowerCase, goodCipher},
      {"empty blob", "", goodCipher},
      {"empty ciphertext", goodBlob, ""},
      {"odd-length ciphertext", goodBlob, goodCipher + "A"},
  };
  const std::string logBefore = LogText();
  for (const auto& c : cases) {
    std::string out = "untouched";
    EXPECT_FALSE(crypto.DecryptWithSessionKey(c.blob, c.cipher, out)) << c.what;
    EXPECT_EQ(out, "untouched") << c.what;
    if (c.cipher == goodCipher) {
      EXPECT_FALSE(crypto.EncryptWithSessionKey(c.blob, "response", out)) << c.what;
      EXPECT_EQ(out, "untouched") << c.what;
    }
  }
  EXPECT_EQ(LogText(), logBefore);

  // The object is unharmed.
  std::string clear;
  ASSERT_TRUE(crypto.DecryptWithSessionKey(goodBlob, goodCipher, clear));
  EXPECT_EQ(clear, "request");
}

// The answer reuses the request's blob, whose key is then taken from memory:
// every step must give what a fresh unwrap gives, and a blob that does not
// unwrap is refused each time, whatever was unwrapped before it.
TEST_F(MessageCryptoTest, RememberedSessionKeysGiveTheSameResultsAndBadBlobsStayRefused) {
  InstallTestKey();
  CMessageCrypto crypto(*log_);
  ASSERT_TRUE(crypto.Startup(Store()));
  const std::string keyA = kSessionKey;
  const std::string keyB = "FFEEDDCCBBAA99887766554433221100";
  const std::string blobA = MakeKeyBlob(testing::TestKeyPath(), keyA);
  const std::string blobB = MakeKeyBlob(testing::TestKeyPath(), keyB);
  const std::filesystem::path otherKey = dir_.Path() / "other.pem";
  ASSERT_TRUE(testing::RunCommand("openssl genrsa -out '" + otherKey.string() + "' 1024 2>/dev/null"));
  const std::string foreign = MakeKeyBlob(otherKey, keyA);
  // The same blob with its last wrapped byte changed: a near miss of a remembered one.
  std::string altered = blobA;
  altered.back() = altered.back() == '0' ? '1' : '0';

  const struct {
    const char* what;
    const std::string& blob;
    const std::string& key;  // empty: refused
  } steps[] = {
      {"A first seen", blobA, keyA},         {"A again", blobA, keyA},
      {"foreign after A", foreign, ""},      {"A altered", altered, ""},
      {"B first seen", blobB, keyB},         {"A after B", blobA, keyA},
      {"foreign again", foreign, ""},        {"A altered again", altered, ""},
      {"B again", blobB, keyB},
  };
  const std::string request = "TranType=Credit\x1cTranCode=Sale";
  const std::string response = "<RStream><TextResponse>APPROVED</TextResponse></RStream>";
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const std::string requestCipher = Hex(Rc4(step.key.empty() ? keyA : step.key, request));
    std::string clear = "untouched";
    std::string cipher = "untouched";
    EXPECT_EQ(crypto.DecryptWithSessionKey(step.blob, requestCipher, clear), !step.key.empty());
    EXPECT_EQ(crypto.EncryptWithSessionKey(step.blob, response, cipher), !step.key.empty());
    if (step.key.empty()) {
      EXPECT_EQ(clear, "untouched");
      EXPECT_EQ(cipher, "untouched");
    } else {
      EXPECT_EQ(clear, request);
      EXPECT_EQ(cipher, Hex(Rc4(step.key, response)));
    }
  }
}

// Keys remembered from one exchange key pair are not used with the next.
TEST_F(MessageCryptoTest, ARestartWithAnotherKeyPairForgetsTheSessionKeys) {
  InstallTestKey();
  CMessageCrypto crypto(*log_);
  ASSERT_TRUE(crypto.Startup(Store()));
  const std::string blob = MakeKeyBlob(testing::TestKeyPath(), kSessionKey);
  std::string cipher;
  ASSERT_TRUE(crypto.EncryptWithSessionKey(blob, "response", cipher));

  std::filesystem::remove(KeyFile());
  ASSERT_TRUE(crypto.Startup(Store()));  // makes a new pair
  std::string out = "untouched";
  EXPECT_FALSE(crypto.EncryptWithSessionKey(blob, "response", out));
  EXPECT_EQ(out, "untouched");
}

TEST_F(MessageCryptoTest, NothingWorksBeforeStartup) {
  InstallTestKey();
  CMessageCrypto crypto(*log_);
  const std::string blob = MakeKeyBlob(testing::TestKeyPath(), kSessionKey);
  std::string out;
  EXPECT_FALSE(crypto.DecryptWithSessionKey(blob, "00", out));
  EXPECT_FALSE(crypto.EncryptWithSessionKey(blob, "x", out));
}

TEST_F(MessageCryptoTest, ChallengeKeysAreTheMd5OfThePreparedMaterials) {
  CMessageCrypto crypto(*log_);
  ASSERT_TRUE(crypto.Startup(Store()));
  const std::string challenge = "\x01\x23\x45\x67\x89\xAB\xCD\xEF\x00\xFF\x10\x20\x30\x40\x50\x60";
  for (const bool alternate : {false, true}) {
    const std::string expected = Rc4(alternate ? kAlternateChallengeKey : kStandardChallengeKey, challenge);
    for (int round = 0; round < 2; ++round) {
      std::string buffer = challenge;
      ASSERT_TRUE(crypto.EncryptChallenge(reinterpret_cast<unsigned char*>(buffer.data()), buffer.size(), alternate));
      EXPECT_EQ(Hex(buffer), Hex(expected)) << "alternate " << alternate << " round " << round;
    }
  }
  unsigned char nothing = 0x5A;
  EXPECT_TRUE(crypto.EncryptChallenge(&nothing, 0, false));
  EXPECT_EQ(nothing, 0x5A);
}

TEST(PrepareChallengeMaterial, AddsTwoAtEvenAndOneAtOddPositionsAndNeverGivesZero) {
  std::string material = "OPXIP-Std";
  PrepareChallengeMaterial(material);
  EXPECT_EQ(material, "QQZJR.Uuf");

  std::string wrapping("\xFE\xFF\x00\xFF\xFD", 5);
  PrepareChallengeMaterial(wrapping);
  EXPECT_EQ(wrapping, std::string("\x01\x01\x02\x01\xFF", 5));
}

TEST_F(MessageCryptoTest, GenerateRandomFillsTheBuffer) {
  CMessageCrypto crypto(*log_);
  ASSERT_TRUE(crypto.Startup(Store()));
  std::vector<unsigned char> first(32, 0), second(32, 0);
  ASSERT_TRUE(crypto.GenerateRandom(first.size(), first.data()));
  ASSERT_TRUE(crypto.GenerateRandom(second.size(), second.data()));
  EXPECT_NE(first, second);
  EXPECT_TRUE(crypto.GenerateRandom(0, nullptr));
}

TEST_F(MessageCryptoTest, SessionsOnManyThreadsGetTheirOwnResults) {
  InstallTestKey();
  CMessageCrypto crypto(*log_);
  ASSERT_TRUE(crypto.Startup(Store()));

  struct Lane {
    std::string blob, request, requestCipher, response, responseCipher;
  };
  std::vector<Lane> lanes;
  for (int lane = 0; lane < 4; ++lane) {
    std::string key = kSessionKey;
    key[0] = static_cast<char>('0' + lane);
    Lane l;
    l.blob = MakeKeyBlob(testing::TestKeyPath(), key);
    l.request = "LaneId=" + std::to_string(lane) + "\x1cTranType=Credit";
    l.requestCipher = Hex(Rc4(key, l.request));
    l.response = "<LaneId>" + std::to_string(lane) + "</LaneId>";
    l.responseCipher = Hex(Rc4(key, l.response));
    lanes.push_back(l);
  }
  std::string challengeExpected = "sixteen byte chl";
  ASSERT_TRUE(crypto.EncryptChallenge(reinterpret_cast<unsigned char*>(challengeExpected.data()),
                                      challengeExpected.size(), true));
  std::string cardExpected;
  ASSERT_TRUE(crypto.DecryptCardData("UniMagIIOpx", "00112233445566778899", "FFFF9876543210E00007", cardExpected).ok());

  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (const Lane& lane : lanes) {
    threads.emplace_back([&, lane] {
      for (int i = 0; i < 25; ++i) {
        std::string clear, cipher, card;
        if (!crypto.DecryptWithSessionKey(lane.blob, lane.requestCipher, clear) || clear != lane.request) ++mismatches;
        if (!crypto.EncryptWithSessionKey(lane.blob, lane.response, cipher) || cipher != lane.responseCipher) {
          ++mismatches;
        }
        std::string challenge = "sixteen byte chl";
        if (!crypto.EncryptChallenge(reinterpret_cast<unsigned char*>(challenge.data()), challenge.size(), true) ||
            challenge != challengeExpected) {
          ++mismatches;
        }
        if (crypto.DecryptCardData("UniMagIIOpx", "00112233445566778899", "FFFF9876543210E00007", card).code() != 0 ||
            card != cardExpected) {
          ++mismatches;
        }
        unsigned char random[8];
        if (!crypto.GenerateRandom(sizeof random, random)) ++mismatches;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace paxelle
