#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace sheetfold
{

// The text codecs this build decodes, by their Python-style canonical names ("utf_8",
// "gbk", "latin_1", "cp1252", "shift_jis", ...). "utf_8_sig" is UTF-8 whose leading
// byte-order mark is removed; "utf_8" keeps such a mark as the character U+FEFF.
// Only codecs that actually decode here are listed; byte-to-byte codecs (base64, zlib, ...)
// are not text encodings and are never offered.

// Every codec name, each once, sorted ascending by character code (the list the CSV
// preview offers).
const QStringList &codec_names();

// The order in which the loader tries codecs on a CSV file: "utf_8_sig", "utf_8", "gbk",
// "latin_1", then every other codec once, in descending order of its name.
const QStringList &csv_encoding_candidates();

bool is_known_codec(const QString &name);

// Strict, streaming decoding with one codec. Any byte sequence the codec does not map
// (including a multi-byte sequence cut short at the end of the input) fails the decoding;
// nothing is ever replaced by a substitute character.
class TextDecoder
{
  public:
    // An unknown name gives a decoder whose is_valid() is false.
    explicit TextDecoder(const QString &codec_name);
    ~TextDecoder();
    TextDecoder(const TextDecoder &) = delete;
    TextDecoder &operator=(const TextDecoder &) = delete;

    bool is_valid() const;
    const QString &name() const { return name_; }

    // Decodes the next piece of the input. `last` marks the end of the input. Returns the
    // UTF-16 text of this piece (valid until the next call), or nothing once a byte could not
    // be decoded; after a failure every later call fails too.
    std::optional<std::u16string_view> decode(QByteArrayView input, bool last);

    // Byte offset (from the start of the input) near which decoding failed, -1 while it has not.
    std::int64_t error_offset() const { return error_offset_; }

    struct Impl;

  private:
    QString name_;
    std::unique_ptr<Impl> impl_;
    std::int64_t consumed_ = 0;
    std::int64_t error_offset_ = -1;
};

// Decodes a whole buffer; nothing when the codec is unknown or a byte does not decode.
std::optional<QString> decode_text(const QString &codec_name, QByteArrayView bytes);

} // namespace sheetfold
