/*
 * Turns passwords into hexadecimal text for storage and back. Encrypting checks the text, takes
 * one byte per character, fills up to whole blocks with zeros, enciphers and writes hexadecimal;
 * decrypting undoes these steps in reverse. Both derive the key afresh from the current pass
 * phrase, and both return an empty text for an empty one without touching the cipher.
 */
#include "db/PasswordCipher.h"

#include "app/Settings.h"
#include "platform/Exception.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <algorithm>
#include <cctype>
#include <memory>
#include <openssl/evp.h>
#include <openssl/provider.h>

namespace quarvel {

namespace {

// Read again on each call, so a changed setting applies from the next password on, and text
// enciphered under the earlier phrase no longer yields its password. A missing file, a missing
// entry and an empty value all select the built-in phrase.
QString PassPhrase() {
    const QString path = ConfigIniPath();
    if (QFileInfo::exists(path)) {
        const QString phrase = platform::TIniFile(path).ReadString(
            QStringLiteral("Security"), QStringLiteral("PasswordCipherPhrase"), QString());
        if (!phrase.isEmpty())
            return phrase;
    }
    return QStringLiteral("68351");
}

// OpenSSL 3 keeps single DES in its legacy provider; the default provider stays loaded beside it.
const EVP_CIPHER* DesEcb() {
    // Fetched once, on first use, and kept for the life of the process; a failed fetch is kept
    // too, so later calls also throw. The default provider is loaded explicitly because OpenSSL
    // stops loading it by itself once another provider has been loaded.
    static EVP_CIPHER* cipher = [] {
        OSSL_PROVIDER_load(nullptr, "legacy");
        OSSL_PROVIDER_load(nullptr, "default");
        return EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
    }();
    if (cipher == nullptr)
        throw Exception(
            QStringLiteral("DES is not available (the OpenSSL legacy provider is missing)."));
    return cipher;
}

} // namespace

// The key is passed as a bare pointer without a length, so it must hold at least 8 bytes.
QByteArray DesEcb(const QByteArray& key, const QByteArray& blocks, bool encrypt) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        &EVP_CIPHER_CTX_free);
    QByteArray out(blocks.size() + 8, '\0');
    int written = 0;
    int last = 0;
    // The steps run in order and stop at the first failure. Padding is switched off before any
    // data goes in, so the output is as long as the input, and a partial block makes the final
    // step fail.
    if (!ctx ||
        EVP_CipherInit_ex(ctx.get(), DesEcb(), nullptr,
                          reinterpret_cast<const unsigned char*>(key.constData()), nullptr,
                          encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                         reinterpret_cast<const unsigned char*>(blocks.constData()),
                         static_cast<int>(blocks.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + written,
                           &last) != 1)
        throw Exception(QStringLiteral("The password cipher failed."));
    out.truncate(written + last);
    return out;
}

QByteArray MakeCipherKey(const QString& passPhrase) {
    QByteArray input;
    // A phrase "ABCDE" gives five bytes, 41 00 42 00 43. Stored passwords depend on this exact
    // sequence.
    for (qsizetype i = 0; i < passPhrase.size(); ++i) // little-endian bytes, n of them
        input.append(static_cast<char>(i % 2 == 0 ? passPhrase.at(i / 2).unicode() & 0xFF
                                                  : passPhrase.at(i / 2).unicode() >> 8));
    const QByteArray keyText =
        QCryptographicHash::hash(input, QCryptographicHash::Md5).toHex().toUpper();
    // The key is eight hexadecimal digits as characters, not raw digest bytes, so the upper case
    // above is part of it.
    return keyText.left(8);
}

bool IsStorablePassword(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xFF; });
}

QString EncryptPassword(const QString& text) {
    // Decrypting strips zeros from the end, so a final U+0000 could not be told from the fill.
    if (!text.isEmpty() && text.back() == QChar(0))
        throw Exception(QStringLiteral("Error: the last char is NULL char."));
    if (!IsStorablePassword(text))
        throw Exception(QStringLiteral("Error: the password holds a character the stored-password "
                                       "cipher cannot keep (only U+0001 to U+00FF)."));
    QByteArray bytes;
    for (const QChar c : text)
        bytes.append(static_cast<char>(c.unicode()));
    // Five characters grow to 8 bytes and give 16 digits; nine grow to 16 bytes and give 32.
    while (bytes.size() % 8 != 0)
        bytes.append('\0');
    if (bytes.isEmpty())
        return QString();
    return QString::fromLatin1(DesEcb(MakeCipherKey(PassPhrase()), bytes, true).toHex().toUpper());
}

QString DecryptPassword(const QString& hexText) {
    // a text cut short (an odd length, or part of a block) would give another password
    if (hexText.size() % 16 != 0)
        throw Exception(QStringLiteral("Error: not a Hex String"));
    QByteArray bytes;
    for (qsizetype i = 0; i + 1 < hexText.size(); i += 2) {
        bool ok = false;
        const uint value = hexText.mid(i, 2).toUInt(&ok, 16);
        // toUInt alone would accept a pair such as "+5" or " 5", hence the test of each character.
        // Lower-case digits pass.
        if (!ok || !isxdigit(hexText.at(i).toLatin1()) || !isxdigit(hexText.at(i + 1).toLatin1()))
            throw Exception(QStringLiteral("Error: not a Hex String"));
        bytes.append(static_cast<char>(value));
    }
    bytes.truncate(bytes.size() - bytes.size() % 8);
    if (bytes.isEmpty())
        return QString();
    QByteArray plain = DesEcb(MakeCipherKey(PassPhrase()), bytes, false);
    while (!plain.isEmpty() && plain.back() == '\0')
        plain.chop(1);
    return QString::fromLatin1(plain);
}

QString StoredPasswordText(const QString& stored, bool encrypted) {
    return encrypted && !stored.isEmpty() ? DecryptPassword(stored) : stored;
}

} // namespace quarvel
