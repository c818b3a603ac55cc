#include "db/PasswordCipher.h"
#include "app/Settings.h"
#include "platform/Exception.h"
#include "support/TestSupport.h"

using namespace quarvel;

namespace {

class PasswordCipherTest : public test::TTempHome {};

// Expected texts computed outside the program: the key from MD5 of the bytes "6", 0, "8", 0, "3",
// the blocks with `openssl enc -des-ecb -nopad` under that key.
// The textbook DES example (key 133457799BBCDFF1) and the MD5 test suite of RFC 1321, through
// the functions the cipher uses.
TEST_F(PasswordCipherTest, DesAndMd5KnownAnswers) {
    const QByteArray key = QByteArray::fromHex("133457799BBCDFF1");
    const QByteArray plain = QByteArray::fromHex("0123456789ABCDEF");
    EXPECT_EQ(DesEcb(key, plain, true).toHex().toUpper(), QByteArray("85E813540F0AB405"));
    EXPECT_EQ(DesEcb(key, QByteArray::fromHex("85E813540F0AB405"), false), plain);
    // MD5 of "" and of "a": a phrase of n characters hashes n bytes of its UTF-16LE form
    EXPECT_EQ(MakeCipherKey(QString()), QByteArray("D41D8CD9"));           // d41d8cd98f00b204...
    EXPECT_EQ(MakeCipherKey(QStringLiteral("a")), QByteArray("0CC175B9")); // 0cc175b9c0f1b6a8...
}

TEST_F(PasswordCipherTest, KnownTextsAndRoundTrips) {
    EXPECT_EQ(MakeCipherKey(QStringLiteral("68351")), QByteArray("DCBCFE6C"));
    EXPECT_EQ(EncryptPassword(QStringLiteral("secret")), QStringLiteral("9FF01FEF62A73143"));
    EXPECT_EQ(EncryptPassword(QStringLiteral("abcdefgh12")),
              QStringLiteral("575E75B26190BE046DE0893117B52A76"));
    EXPECT_EQ(EncryptPassword(QString()), QString());
    EXPECT_EQ(DecryptPassword(QString()), QString());
    EXPECT_EQ(DecryptPassword(QStringLiteral("9ff01fef62a73143")), QStringLiteral("secret"));
    // a stored text that is not whole blocks was cut or damaged: an error, not another password
    EXPECT_THROW(DecryptPassword(QStringLiteral("9FF01FEF62A73143DF74B")), Exception);
    for (const QString& password :
         {QStringLiteral("a"), QStringLiteral("1234567"), QStringLiteral("12345678"),
          QStringLiteral("123456789"), QStringLiteral("0123456789abcdef"),
          QStringLiteral("0123456789abcdefg"), QStringLiteral("Pa$$w0rd with blanks & \"quotes\""),
          QStringLiteral("Grüße ÿ\x01")}) {
        const QString stored = EncryptPassword(password);
        EXPECT_EQ(stored.size(), (password.size() + 7) / 8 * 16) << password.toStdString();
        EXPECT_EQ(DecryptPassword(stored), password) << password.toStdString();
    }
}

TEST_F(PasswordCipherTest, Refusals) {
    const auto message = [](auto&& call) {
        try {
            call();
        } catch (const Exception& e) {
            return e.Message();
        }
        return QString();
    };
    EXPECT_EQ(message([] { EncryptPassword(QStringLiteral("abc") + QChar(0)); }),
              QStringLiteral("Error: the last char is NULL char."));
    EXPECT_EQ(message([] { DecryptPassword(QStringLiteral("9FF01FEF62A7314Z")); }),
              QStringLiteral("Error: not a Hex String"));
    EXPECT_EQ(message([] { DecryptPassword(QStringLiteral("+FF01FEF62A73143")); }),
              QStringLiteral("Error: not a Hex String"));
    // a stored password cut short would decrypt to another password
    for (const char* cut : {"9FF01FEF62A7314", "9FF01FEF62A731", "9FF01FEF62A73143AB"})
        EXPECT_EQ(message([&] { DecryptPassword(QString::fromLatin1(cut)); }),
                  QStringLiteral("Error: not a Hex String"))
            << cut;
    // a character the cipher would cut to one byte is refused rather than stored wrong
    EXPECT_FALSE(message([] { EncryptPassword(QStringLiteral("密码")); }).isEmpty());
}

// The pass phrase is a setting; without it every installation uses the same one.
TEST_F(PasswordCipherTest, PassPhraseSetting) {
    const QString standard = EncryptPassword(QStringLiteral("secret"));
    const QString path = ConfigIniPath();
    platform::TIniFile(path).WriteString(QStringLiteral("Security"),
                                         QStringLiteral("PasswordCipherPhrase"),
                                         QStringLiteral("other"));
    const QString other = EncryptPassword(QStringLiteral("secret"));
    EXPECT_NE(other, standard);
    EXPECT_EQ(DecryptPassword(other), QStringLiteral("secret"));
}

} // namespace
