// The engine's byte streams as type detection uses them: `QvStream` over bytes in memory,
// `QfxMedium`, which reads a descriptor's input stream into one, and `QotStorage`, a read-only
// reader of OLE compound files (header, FAT and DIFAT, directory, mini stream) over one.
//
// Bad input never throws here: a short read, a damaged compound file or a stream that failed
// to read shows as an error code (GetError), and what could not be read reads as 0.
//
// Threads: each object belongs to one thread.
#pragma once

#include "platform/kemo/api/Document.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// NOLINTBEGIN(readability-identifier-naming): the engine's own names

/// Error codes of a QvStream; 0: none.
constexpr std::uint32_t QVSTREAM_READ_ERROR = 0x20d;
constexpr std::uint32_t QVSTREAM_FORMAT_ERROR = 0x22a;

enum class QvEndian
{
    Little,
    Big
};

class KVBOV_API QvStream
{
public:
    explicit QvStream(std::vector<std::uint8_t> bytes, std::uint32_t error = 0)
        : _bytes(std::move(bytes)), _error(error)
    {
    }

    std::uint32_t GetError() const { return _error; }
    /// Moves to `position`, or to the end when it lies past it; the new position.
    std::uint64_t Seek(std::uint64_t position);
    std::uint64_t Tell() const { return _position; }
    std::uint64_t remainingSize() const { return _bytes.size() - _position; }
    /// Reads up to `size` bytes; the number read (short at the end, without error).
    std::size_t ReadBytes(void* data, std::size_t size);
    /// Read one number; at the end the stream reports QVSTREAM_READ_ERROR and the value is 0.
    QvStream& ReadUChar(std::uint8_t& value);
    QvStream& ReadUInt16(std::uint16_t& value);
    QvStream& ReadUInt32(std::uint32_t& value);
    void SetEndian(QvEndian endian) { _endian = endian; }
    /// Prepares to read text in `encoding` (0: not known): passes over a byte-order mark of
    /// UTF-8 or UTF-16 at the position. True when there was one.
    bool StartReadingUnicodeText(std::uint16_t encoding);

    const std::vector<std::uint8_t>& bytes() const { return _bytes; }

private:
    std::uint64_t readNumber(int size);

    std::vector<std::uint8_t> _bytes;
    std::uint64_t _position = 0;
    std::uint32_t _error;
    QvEndian _endian = QvEndian::Little;
};

/// Up to `count` bytes of the stream as 8-bit text.
KVBOV_API std::string read_uInt8s_ToOString(QvStream& stream, std::size_t count);

class KVBOV_API QfxMedium
{
public:
    QfxMedium() = default;
    void UseInteractionHandler(bool use) { _interaction = use; }
    void setStreamToLoadFrom(const kemopp::Reference<com::pelzeph::io::XInputStream>& stream,
                             bool readOnly);
    /// The input stream's bytes as a stream (read on the first call; a stream that failed to
    /// read reports QVSTREAM_READ_ERROR), or null without an input stream.
    QvStream* GetInStream();

private:
    kemopp::Reference<com::pelzeph::io::XInputStream> _input;
    std::unique_ptr<QvStream> _stream;
    bool _interaction = true;
};

/// An OLE compound file read from a stream, and the entries at its root.
class KVBOV_API QotStorage
{
public:
    QotStorage(QvStream& stream, bool direct);
    /// 0 when the stream is a compound file that could be read, else QVSTREAM_FORMAT_ERROR.
    std::uint32_t GetError() const { return _error; }
    /// Whether the root holds an entry of that name (any ASCII case): a stream, or any entry.
    bool IsStream(const std::u16string& name) const;
    bool IsContained(const std::u16string& name) const;
    /// The stream of that name, read whole; null when there is none or it cannot be read.
    std::unique_ptr<QvStream> OpenQotStream(const std::u16string& name, int mode) const;

private:
    struct Entry
    {
        std::u16string name;
        std::uint8_t type;
        std::uint32_t start;
        std::uint64_t size;
    };
    const Entry* find(const std::u16string& name) const;
    bool read(const std::vector<std::uint8_t>& file);
    bool chain(const std::vector<std::uint32_t>& table, std::uint32_t start, std::uint64_t limit,
               std::vector<std::uint32_t>& sectors) const;
    bool readChain(const std::vector<std::uint8_t>& file, std::uint32_t start, std::uint64_t size,
                   std::vector<std::uint8_t>& out) const;

    std::uint32_t _error = QVSTREAM_FORMAT_ERROR;
    std::uint32_t _sectorShift = 9;
    std::uint32_t _cutoff = 4096;
    std::vector<std::uint32_t> _fat;
    std::vector<std::uint32_t> _miniFat;
    std::vector<std::uint8_t> _miniStream;
    std::vector<Entry> _entries; // the root's children
    const QvStream* _stream;
};

// NOLINTEND(readability-identifier-naming)
