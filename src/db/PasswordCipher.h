#pragma once

#include <QByteArray>
#include <QString>

namespace quarvel {

// The cipher of every password the program stores (recent logons, the logon sections of session
// and batch files): DES in ECB mode under a key derived from a pass phrase, written as
// upper-case hexadecimal, 16 digits per block of 8 characters. It keeps stored files readable
// by every installation, not secret: anyone with the pass phrase can read them back. The pass
// phrase is the setting [Security] PasswordCipherPhrase of config.ini ("68351" when unset).

// The 8-byte DES key: the first 8 characters of the upper-case hexadecimal MD5 of the first n
// bytes of the phrase's UTF-16LE form, n being the phrase's length in characters.
QByteArray MakeCipherKey(const QString& passPhrase);
// DES (FIPS 46-3) in ECB mode without padding: an 8-byte key, whole 8-byte blocks.
QByteArray DesEcb(const QByteArray& key, const QByteArray& blocks, bool encrypt);
// Whether every character fits the cipher's one byte (U+0000 to U+00FF).
bool IsStorablePassword(const QString& text);
// Raises "Error: the last char is NULL char." for a text ending in U+0000, and refuses a
// character above U+00FF (the cipher keeps one byte per character, so it could not come back).
QString EncryptPassword(const QString& text);
// Complete pairs and complete blocks only; U+0000 at the end is removed. Raises
// "Error: not a Hex String" for a character that is no hexadecimal digit.
QString DecryptPassword(const QString& hexText);
// A password as read from a registry entry or a file: deciphered when it was stored enciphered.
QString StoredPasswordText(const QString& stored, bool encrypted);

} // namespace quarvel
