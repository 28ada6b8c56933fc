#pragma once

// The tests' one ZIP writer: entries stored or deflated (zlib), the archive kept in memory and
// written out whole, in the shapes the reading and completeness tests need (bytes in front as
// a self-extractor has, an archive comment, the ZIP64 end records, data descriptors, the host
// system and attributes an entry was made with). Names are taken as bytes, without the UTF-8
// flag. Plain C++, so the programs without Qt use it too. Entries are dated 1980-01-01 and carry
// no extra fields but the ZIP64 one of a ZIP64 data descriptor.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>
#include <zlib.h>

namespace corvanta::test {

class ZipWriter
{
public:
    enum class Method : std::uint16_t
    {
        Stored = 0,
        Deflated = 8,
    };

    struct Shape
    {
        std::string prefix;  // data before the archive, as a self-extractor has
        std::string comment; // the archive comment
        bool zip64 = false;  // with the ZIP64 end records
        // Each entry's CRC and sizes after its data, in a data descriptor, as streaming writers
        // leave them (the local header has zeros there): with its signature or without, or
        // with 8-byte sizes (a ZIP64 field in the local header).
        enum class Descriptor
        {
            None,
            Signed,
            Unsigned,
            Zip64,
        } descriptor = Descriptor::None;
    };

    ZipWriter() = default;
    explicit ZipWriter(Shape shape) : m_shape(std::move(shape)) {}

    // An entry holding content.
    ZipWriter& add(std::string_view name, std::string_view content,
                   Method method = Method::Deflated)
    {
        Entry entry;
        entry.name = name;
        entry.method = method;
        entry.size = content.size();
        entry.crc = std::uint32_t(::crc32_z(0, bytesOf(content), content.size()));
        if (method == Method::Stored) {
            entry.data = std::string(content);
        } else {
            Deflater deflater;
            deflater.feed(content, true, entry.data);
        }
        m_entries.push_back(std::move(entry));
        return *this;
    }

    // An entry of size copies of byte, deflated piece by piece: a large entry needs memory
    // only for what it compresses to.
    ZipWriter& addRepeated(std::string_view name, char byte, std::uint64_t size)
    {
        Entry entry;
        entry.name = name;
        entry.size = size;
        const std::string piece(std::size_t(1) << 20, byte);
        Deflater deflater;
        uLong crc = 0;
        for (std::uint64_t done = 0; done < size || done == 0;) {
            const std::size_t take =
                std::size_t(std::min<std::uint64_t>(piece.size(), size - done));
            const std::string_view part(piece.data(), take);
            crc = ::crc32_z(crc, bytesOf(part), part.size());
            done += take;
            deflater.feed(part, done == size, entry.data);
            if (size == 0)
                break;
        }
        entry.crc = std::uint32_t(crc);
        m_entries.push_back(std::move(entry));
        return *this;
    }

    // The last entry's host system (the high byte of "version made by": 0 MS-DOS, 3 Unix, 10
    // Windows NTFS) and external attributes (the MS-DOS attribute byte low, a Unix mode high).
    // Entries are otherwise made on MS-DOS with no attributes.
    ZipWriter& madeWith(std::uint8_t system, std::uint32_t externalAttributes)
    {
        if (m_entries.empty())
            throw std::logic_error("madeWith follows an entry");
        m_entries.back().system = system;
        m_entries.back().externalAttributes = externalAttributes;
        return *this;
    }

    // The whole archive: the local entries, the central directory and the end records.
    std::string bytes() const
    {
        if (m_entries.empty() && m_shape.zip64)
            throw std::logic_error("a ZIP64 shape needs an entry");
        std::string zip = m_shape.prefix;
        const auto at = [&] { return zip.size() - m_shape.prefix.size(); };
        std::vector<std::uint64_t> localAt;
        for (const Entry& entry : m_entries) {
            localAt.push_back(at());
            put(zip, 0x04034b50, 4);
            using Descriptor = Shape::Descriptor;
            const Descriptor descriptor = m_shape.descriptor;
            if (descriptor == Descriptor::None) {
                putEntryFields(zip, entry);
                put(zip, 0, 2); // extra field
                zip += entry.name;
            } else {
                put(zip, descriptor == Descriptor::Zip64 ? 45 : 20, 2); // version needed
                put(zip, 8, 2); // flags: a data descriptor follows
                put(zip, std::uint64_t(entry.method), 2);
                put(zip, 0, 2);
                put(zip, 0x21, 2);
                put(zip, 0, 4); // CRC
                const std::uint64_t unknown = descriptor == Descriptor::Zip64 ? 0xffffffff : 0;
                put(zip, unknown, 4);
                put(zip, unknown, 4);
                put(zip, entry.name.size(), 2);
                put(zip, descriptor == Descriptor::Zip64 ? 20 : 0, 2); // extra field
                zip += entry.name;
                if (descriptor == Descriptor::Zip64) {
                    put(zip, 0x0001, 2);
                    put(zip, 16, 2);
                    put(zip, 0, 8); // size and compressed size: in the descriptor
                    put(zip, 0, 8);
                }
            }
            zip += entry.data;
            if (descriptor != Descriptor::None) {
                if (descriptor != Descriptor::Unsigned)
                    put(zip, 0x08074b50, 4);
                put(zip, entry.crc, 4);
                const int width = descriptor == Descriptor::Zip64 ? 8 : 4;
                put(zip, entry.data.size(), width);
                put(zip, entry.size, width);
            }
        }
        const auto directoryAt = at();
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            put(zip, 0x02014b50, 4);
            put(zip, std::uint64_t(m_entries[i].system) << 8 | 20, 2); // version made by
            putEntryFields(zip, m_entries[i]);
            put(zip, 0, 2); // extra field
            put(zip, 0, 2); // comment
            put(zip, 0, 2); // disk
            put(zip, 0, 2); // internal attributes
            put(zip, m_entries[i].externalAttributes, 4);
            put(zip, localAt[i], 4);
            zip += m_entries[i].name;
        }
        const auto directorySize = at() - directoryAt;
        const std::uint64_t count = m_entries.size();
        if (m_shape.zip64) {
            const auto recordAt = at();
            put(zip, 0x06064b50, 4);
            put(zip, 44, 8);
            put(zip, 45, 2);
            put(zip, 45, 2);
            put(zip, 0, 4);
            put(zip, 0, 4);
            put(zip, count, 8);
            put(zip, count, 8);
            put(zip, directorySize, 8);
            put(zip, directoryAt, 8);
            put(zip, 0x07064b50, 4);
            put(zip, 0, 4);
            put(zip, recordAt, 8);
            put(zip, 1, 4);
        }
        put(zip, 0x06054b50, 4);
        put(zip, 0, 2);
        put(zip, 0, 2);
        put(zip, m_shape.zip64 ? 0xffff : count, 2);
        put(zip, m_shape.zip64 ? 0xffff : count, 2);
        put(zip, m_shape.zip64 ? 0xffffffff : directorySize, 4);
        put(zip, m_shape.zip64 ? 0xffffffff : directoryAt, 4);
        put(zip, m_shape.comment.size(), 2);
        zip += m_shape.comment;
        return zip;
    }

    // Writes the archive to path; false when it cannot be written.
    bool writeTo(const std::string& path) const
    {
        const std::string zip = bytes();
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(zip.data(), std::streamsize(zip.size()));
        out.close();
        return bool(out);
    }

private:
    struct Entry
    {
        std::string name;
        Method method = Method::Deflated;
        std::uint64_t size = 0;
        std::uint32_t crc = 0;
        std::string data; // as stored in the archive
        std::uint8_t system = 0;
        std::uint32_t externalAttributes = 0;
    };

    // Raw deflate (no zlib header), fed in pieces.
    class Deflater
    {
    public:
        Deflater()
        {
            if (::deflateInit2(&m_stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
                throw std::runtime_error("deflateInit2 failed");
        }
        ~Deflater() { ::deflateEnd(&m_stream); }
        Deflater(const Deflater&) = delete;
        Deflater& operator=(const Deflater&) = delete;

        void feed(std::string_view input, bool last, std::string& out)
        {
            m_stream.next_in = const_cast<Bytef*>(bytesOf(input));
            m_stream.avail_in = uInt(input.size());
            char buffer[64 * 1024];
            int result = Z_OK;
            do {
                m_stream.next_out = reinterpret_cast<Bytef*>(buffer);
                m_stream.avail_out = sizeof buffer;
                result = ::deflate(&m_stream, last ? Z_FINISH : Z_NO_FLUSH);
                if (result == Z_STREAM_ERROR)
                    throw std::runtime_error("deflate failed");
                out.append(buffer, sizeof buffer - m_stream.avail_out);
            } while (m_stream.avail_out == 0 || (last && result != Z_STREAM_END));
        }

    private:
        z_stream m_stream{};
    };

    static const Bytef* bytesOf(std::string_view text)
    {
        return reinterpret_cast<const Bytef*>(text.data());
    }

    // Little-endian fields of the ZIP format.
    static void put(std::string& out, std::uint64_t value, int width)
    {
        for (int i = 0; i < width; ++i)
            out += static_cast<char>(value >> (8 * i) & 0xff);
    }

    // The fields a local header and a central directory record share, from "version needed"
    // to the name's length.
    static void putEntryFields(std::string& zip, const Entry& entry)
    {
        if (entry.size > 0xfffffffe || entry.data.size() > 0xfffffffe)
            throw std::length_error("entries of 4 GiB and more are not written here");
        put(zip, 20, 2); // version needed
        put(zip, 0, 2);  // flags
        put(zip, std::uint64_t(entry.method), 2);
        put(zip, 0, 2);    // time
        put(zip, 0x21, 2); // date: 1980-01-01
        put(zip, entry.crc, 4);
        put(zip, entry.data.size(), 4);
        put(zip, entry.size, 4);
        put(zip, entry.name.size(), 2);
    }

    Shape m_shape;
    std::vector<Entry> m_entries;
};

} // namespace corvanta::test
