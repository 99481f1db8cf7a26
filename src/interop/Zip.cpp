/*
 * Reads and writes zip archives through libzip. A writer is made by toStream or inMemory, takes
 * entries through add, and is completed by one finish call; libzip reads each entry's bytes only
 * inside zip_close, so the bytes must stay valid until then. The Blocks packing goes through
 * BlockSource, which feeds libzip an already-deflated stream of stored blocks, so libzip copies it
 * without compressing it. ZipReader::open checks the directory in two passes: first libzip's
 * statement of every entry, then a reopen with consistency checks. Only after that does read
 * inflate one entry into the caller's buffer.
 */
#include "interop/Zip.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <libdeflate.h>
#include <set>
#include <utility>
#include <zip.h>

namespace scope::interop {

namespace {

// Deflate cannot expand by more than about 1032:1; a stated ratio beyond that is a lie.
constexpr std::uint64_t MaxDeflateRatio = 1040;
// A local header without its name: the least an entry takes besides its data.
constexpr std::uint64_t LocalHeaderSize = 30;

// Every text here is one of ZipError's.
bool fail(std::string* error, const char* text) {
    // Callers write `return fail(...)`, so the error text is set only when asked for and the
    // result is always false.
    if (error)
        *error = translateText("ZipError", text);
    return false;
}

// A name that, extracted by any tool, would stay inside the folder it is extracted to.
bool safeName(std::string_view n) {
    // Refuses a leading '/', any backslash anywhere, and a drive prefix such as "C:" before
    // splitting on '/'.
    if (n.empty() || n.front() == '/' || n.find('\\') != std::string_view::npos ||
        (n.size() > 1 && n[1] == ':'))
        return false;
    // Each '/'-separated part is checked, so "a/../b" is refused while "a/..b" and "..x" pass. A
    // trailing slash yields a final empty part: "a/" gives "a" and "".
    std::size_t start = 0;
    while (start <= n.size()) {
        const auto slash = n.find('/', start);
        const auto part =
            n.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part == "..")
            return false;
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return true;
}

::zip* openBytes(std::string_view bytes, int flags) {
    // Once zip_open_from_source succeeds the archive owns the source and frees it on discard; on
    // failure it stays ours, hence the free below.
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    ::zip* archive = source ? zip_open_from_source(source, ZIP_RDONLY | flags, &error) : nullptr;
    if (source && !archive)
        zip_source_free(source);
    zip_error_fini(&error);
    return archive;
}

// An entry already in deflate's form, made of uncompressed ("stored") blocks: each block is one
// header byte (BFINAL on the last, BTYPE 00), LEN and its complement NLEN (little-endian), then
// LEN bytes as they are. An empty entry is one empty final block. The source states the crc, so
// libzip copies what it reads straight into the archive.
class BlockSource {
public:
    // LEN is 16 bits, so a stored block holds at most 65535 bytes. HeaderSize is the block byte
    // plus LEN and NLEN.
    static constexpr std::size_t BlockData = 65535;
    static constexpr std::size_t HeaderSize = 5;

    // blocks_ is the rounded-up count, at least 1. For example, 131070 bytes make 2 blocks, while
    // 131071 make 3. The crc is taken here in one pass over the data.
    BlockSource(const void* data, std::size_t size)
        : data_(static_cast<const unsigned char*>(data)), size_(size),
          blocks_(size == 0 ? 1 : (size + BlockData - 1) / BlockData), crc_(zipCrc32(0, data, size)) {
        zip_error_init(&error_);
    }
    ~BlockSource() { zip_error_fini(&error_); }
    BlockSource(const BlockSource&) = delete;
    BlockSource& operator=(const BlockSource&) = delete;

    // Data plus 5 bytes per block. An empty entry packs to 5 bytes and 131070 bytes pack to
    // 131080.
    std::uint64_t packedSize() const { return std::uint64_t{size_} + HeaderSize * blocks_; }

    // libzip's callback. STAT declares deflate with a stated crc and compressed size, which is
    // what lets libzip take the stream as already compressed.
    static zip_int64_t command(void* self, void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
        auto* s = static_cast<BlockSource*>(self);
        switch (cmd) {
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                  ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        case ZIP_SOURCE_OPEN:
            // Rewinding on OPEN makes a reopened source produce the stream from its start again.
            s->at_ = 0;
            return 0;
        case ZIP_SOURCE_READ:
            return static_cast<zip_int64_t>(s->read(static_cast<unsigned char*>(data), length));
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            if (length < sizeof(zip_stat_t)) {
                zip_error_set(&s->error_, ZIP_ER_INVAL, 0);
                return -1;
            }
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = s->size_;
            st->comp_size = s->packedSize();
            st->comp_method = ZIP_CM_DEFLATE;
            st->encryption_method = ZIP_EM_NONE;
            st->crc = s->crc_;
            st->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD |
                         ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_CRC;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&s->error_, data, length);
        case ZIP_SOURCE_FREE:
            // libzip owns the object once zip_source_function succeeds; FREE is where it is
            // deleted.
            delete s;
            return 0;
        default:
            zip_error_set(&s->error_, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

private:
    // The packed stream from at_ on: headers made on the fly, data copied as it is.
    std::size_t read(unsigned char* out, std::uint64_t length) {
        // Maps the packed position at_ to a block and an offset inside its 65540-byte frame. For
        // example, at_ = 65541 gives block 1, offset 1, the second header byte. A read may stop or
        // start mid-header, so the header is rebuilt and copied from inBlock on. Only the last
        // block is shorter than 65535, and its len comes from size_ - first.
        constexpr std::uint64_t Framed = BlockData + HeaderSize;
        std::size_t written = 0;
        while (written < length && at_ < packedSize()) {
            const std::uint64_t block = at_ / Framed;
            const std::uint64_t inBlock = at_ % Framed;
            const std::size_t first = static_cast<std::size_t>(block * BlockData);
            const std::size_t len = std::min(BlockData, size_ - first);
            std::size_t n;
            if (inBlock < HeaderSize) {
                // The first byte is 1 only on the last block, meaning BFINAL set and BTYPE 00. For
                // the empty entry, len 0 gives 01 00 00 FF FF.
                const unsigned char header[HeaderSize] = {
                    static_cast<unsigned char>(block + 1 == blocks_ ? 1 : 0), static_cast<unsigned char>(len),
                    static_cast<unsigned char>(len >> 8), static_cast<unsigned char>(~len),
                    static_cast<unsigned char>(~len >> 8)};
                n = static_cast<std::size_t>(std::min<std::uint64_t>(HeaderSize - inBlock, length - written));
                std::memcpy(out + written, header + inBlock, n);
            } else {
                const std::size_t from = static_cast<std::size_t>(inBlock - HeaderSize);
                n = static_cast<std::size_t>(std::min<std::uint64_t>(len - from, length - written));
                std::memcpy(out + written, data_ + first + from, n);
            }
            written += n;
            at_ += n;
        }
        return written;
    }

    const unsigned char* data_;
    std::size_t size_;
    std::uint64_t blocks_;
    std::uint32_t crc_;
    // Position in the packed stream, from 0 to packedSize().
    std::uint64_t at_ = 0;
    zip_error_t error_;
};

} // namespace

// An empty range returns crc as given without passing data to libdeflate.
std::uint32_t zipCrc32(std::uint32_t crc, const void* data, std::size_t size) {
    return size == 0 ? crc : libdeflate_crc32(crc, data, size);
}

// The target of toStream: libzip's write commands on a stdio stream.
struct ZipWriter::Stream {
    std::FILE* out = nullptr;
    zip_error_t error;

    Stream() { zip_error_init(&error); }
    ~Stream() { zip_error_fini(&error); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // A write-only target. STAT reports size 0, so libzip treats it as a new, empty archive.
    // Writes go straight to out, and libzip seeks back through SEEK_WRITE/TELL_WRITE to patch
    // local headers after their data. Commands with nothing to do succeed as no-ops. FREE does not
    // delete: the writer's unique_ptr owns the Stream.
    static zip_int64_t command(void* self, void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
        auto& s = *static_cast<Stream*>(self);
        // errno is read at the time of failure so the stdio cause travels with libzip's error.
        const auto failed = [&](int code) {
            zip_error_set(&s.error, code, errno);
            return zip_int64_t{-1};
        };
        switch (cmd) {
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_WRITABLE;
        case ZIP_SOURCE_STAT: // an empty archive: there is nothing to read before writing
            if (length < sizeof(zip_stat_t))
                return failed(ZIP_ER_INVAL);
            zip_stat_init(static_cast<zip_stat_t*>(data));
            static_cast<zip_stat_t*>(data)->size = 0;
            static_cast<zip_stat_t*>(data)->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        case ZIP_SOURCE_OPEN:
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_READ:
        case ZIP_SOURCE_SEEK:
        case ZIP_SOURCE_TELL:
        case ZIP_SOURCE_BEGIN_WRITE:
        case ZIP_SOURCE_ROLLBACK_WRITE:
        case ZIP_SOURCE_REMOVE:
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_WRITE:
            return std::fwrite(data, 1, length, s.out) == length ? static_cast<zip_int64_t>(length)
                                                                 : failed(ZIP_ER_WRITE);
        case ZIP_SOURCE_SEEK_WRITE: {
            const auto* seek = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &s.error);
            if (!seek)
                return -1;
            return ::fseeko(s.out, seek->offset, seek->whence) == 0 ? 0 : failed(ZIP_ER_SEEK);
        }
        case ZIP_SOURCE_TELL_WRITE: {
            const auto at = ::ftello(s.out); // POSIX stdio: 64-bit offsets
            return at < 0 ? failed(ZIP_ER_TELL) : static_cast<zip_int64_t>(at);
        }
        // Commit only flushes; closing out is left to the caller.
        case ZIP_SOURCE_COMMIT_WRITE:
            return std::fflush(s.out) == 0 ? 0 : failed(ZIP_ER_WRITE);
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&s.error, data, length);
        default:
            return failed(ZIP_ER_OPNOTSUPP);
        }
    }
};

// On any failure archive_ stays null and failed_ is set, so add and finish return false rather
// than crash.
ZipWriter ZipWriter::toStream(std::FILE* out) {
    ZipWriter w;
    w.stream_ = std::make_unique<Stream>();
    w.stream_->out = out;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(&Stream::command, w.stream_.get(), &error);
    if (source) {
        w.archive_ = zip_open_from_source(source, ZIP_TRUNCATE, &error);
        if (!w.archive_)
            zip_source_free(source);
    }
    zip_error_fini(&error);
    w.failed_ = !w.archive_;
    return w;
}

ZipWriter ZipWriter::inMemory() {
    ZipWriter w;
    zip_error_t error;
    zip_error_init(&error);
    w.memory_ = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (w.memory_) {
        // The extra reference keeps the buffer alive after zip_close frees the archive's own, so
        // copyOut can read back what was written; discard drops it.
        zip_source_keep(w.memory_);
        w.archive_ = zip_open_from_source(w.memory_, ZIP_TRUNCATE, &error);
    }
    zip_error_fini(&error);
    w.failed_ = !w.archive_;
    return w;
}

// Moving the unique_ptr keeps the Stream at the same address, so the pointer registered with
// libzip stays valid in the moved-to writer.
ZipWriter::ZipWriter(ZipWriter&& o) noexcept
    : archive_(std::exchange(o.archive_, nullptr)), memory_(std::exchange(o.memory_, nullptr)),
      stream_(std::move(o.stream_)), failed_(o.failed_) {}

ZipWriter& ZipWriter::operator=(ZipWriter&& o) noexcept {
    if (this != &o) {
        // The target's own archive and buffer are released before taking the other's.
        discard();
        archive_ = std::exchange(o.archive_, nullptr);
        memory_ = std::exchange(o.memory_, nullptr);
        stream_ = std::move(o.stream_);
        failed_ = o.failed_;
    }
    return *this;
}

ZipWriter::~ZipWriter() {
    discard();
}

// The archive goes before the kept buffer. The Stream, if any, is freed later with stream_, after
// libzip is done with it.
void ZipWriter::discard() {
    if (archive_)
        zip_discard(archive_);
    if (memory_)
        zip_source_free(memory_);
    archive_ = nullptr;
    memory_ = nullptr;
}

bool ZipWriter::add(std::string_view name, const void* data, std::size_t size, ZipPacking packing) {
    // Sizes stop at 0xFFFFFFFE because 0xFFFFFFFF is the zip64 marker, and a name length is a
    // 16-bit field. These refusals leave failed_ unset, while failures after this point are
    // sticky.
    if (failed_ || !archive_ || size > 0xFFFFFFFEu || name.size() > 0xFFFF)
        return false;
    zip_source_t* source = nullptr;
    if (packing == ZipPacking::Blocks) {
        auto* blocks = new BlockSource(data, size);
        // The 5-byte headers can push a size just under the limit over it once packed.
        if (blocks->packedSize() > 0xFFFFFFFEu) {
            delete blocks;
            return false;
        }
        source = zip_source_function(archive_, &BlockSource::command, blocks);
        if (!source)
            delete blocks;
    } else {
        source = zip_source_buffer(archive_, data, size, 0);
    }
    const zip_int64_t index =
        source ? zip_file_add(archive_, std::string(name).c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    // A source that zip_file_add did not accept is still ours to free.
    if (index < 0) {
        if (source)
            zip_source_free(source);
        failed_ = true;
        return false;
    }
    const auto i = static_cast<zip_uint64_t>(index);
    // Blocks keep the default method, which takes the source's own (deflate) without recompressing.
    if (packing != ZipPacking::Blocks &&
        zip_set_file_compression(archive_, i, packing == ZipPacking::Deflated ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                                 0) != 0)
        failed_ = true;
    // 1980-01-02 and plain file permissions: the entries carry no meaningful time of their own.
    if (zip_file_set_mtime(archive_, i, 315619200, 0) != 0 ||
        zip_file_set_external_attributes(archive_, i, 0, ZIP_OPSYS_UNIX, 0100644u << 16) != 0)
        failed_ = true;
    return !failed_;
}

// zip_close is where every entry's bytes are read and written out. memory_ survives it for
// copyOut.
bool ZipWriter::close() {
    if (failed_ || !archive_) {
        discard();
        return false;
    }
    const bool closed = zip_close(archive_) == 0;
    if (!closed)
        zip_discard(archive_);
    archive_ = nullptr;
    return closed;
}

bool ZipWriter::finish() {
    // A writer built in memory must be completed by finish(bytes); here it reports false even
    // though it closed, and its buffer is freed.
    const bool ok = close() && !memory_;
    discard();
    return ok;
}

bool ZipWriter::copyOut(const std::function<bool(const char*, std::size_t)>& sink) {
    // Reading the kept buffer from its start, after close has written the whole archive into it.
    bool ok = close() && memory_ && zip_source_open(memory_) == 0;
    if (ok) {
        // In large pieces: the point of building in memory is to write with few calls.
        std::vector<char> piece(1u << 20);
        zip_int64_t n = 0;
        while (ok && (n = zip_source_read(memory_, piece.data(), piece.size())) > 0)
            ok = sink(piece.data(), static_cast<std::size_t>(n));
        // A read of 0 marks the clean end. A negative read, or a sink returning false, fails the
        // whole copy.
        ok = ok && n == 0;
        zip_source_close(memory_);
    }
    discard();
    return ok;
}

bool ZipWriter::finish(std::string& bytes) {
    // On failure bytes may hold a partial archive.
    bytes.clear();
    return copyOut([&](const char* p, std::size_t n) {
        bytes.append(p, n);
        return true;
    });
}

bool looksLikeZip(std::string_view b) {
    // "PK" followed by 3,4 is a local header; followed by 5,6 it is the end record of an empty
    // archive.
    return b.size() >= 4 && b[0] == 'P' && b[1] == 'K' &&
           ((b[2] == 3 && b[3] == 4) || (b[2] == 5 && b[3] == 6));
}

ZipReader::ZipReader() = default;

ZipReader::~ZipReader() {
    close();
}

void ZipReader::close() {
    if (archive_)
        zip_discard(archive_);
    archive_ = nullptr;
    entries_.clear();
}

bool ZipReader::open(std::string_view b, std::string* error) {
    close();
    // The directory as stated first: nothing is inflated before every entry passed.
    ::zip* stated = openBytes(b, 0);
    if (!stated)
        return fail(error, ZipError::NotZip);
    // A negative count means libzip could not read the directory.
    const zip_int64_t count = zip_get_num_entries(stated, 0);
    const char* refused = count < 0                                        ? ZipError::NotZip
                          : static_cast<std::uint64_t>(count) > MaxEntries ? ZipError::Bomb
                                                                           : nullptr;
    std::uint64_t total = 0, footprint = 0;
    std::set<std::string, std::less<>> names;
    for (zip_int64_t i = 0; !refused && i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // ZIP_FL_ENC_RAW gives the name bytes as stored, so safeName sees them unconverted.
        if (zip_stat_index(stated, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0 || !st.name) {
            refused = ZipError::NotZip;
            break;
        }
        Entry e;
        e.name = st.name;
        e.index = static_cast<std::uint64_t>(i);
        // The checks run in order and stop at the first refusal, so total grows only for entries
        // that reached it. For example, deflate with comp_size 1000 allows at most 1040 × 1001 =
        // 1,041,040 bytes. The footprint sums each entry's least space in the file, so entries
        // that must overlap make it outgrow b.size().
        if (!safeName(e.name)) {
            refused = ZipError::UnsafeName;
        } else if (st.encryption_method != ZIP_EM_NONE ||
                   (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE) ||
                   st.size >= 0xFFFFFFFFu || st.comp_size >= 0xFFFFFFFFu) {
            refused = ZipError::Unsupported; // encrypted, not stored/deflated, or zip64
        } else if ((st.comp_method == ZIP_CM_STORE && st.comp_size != st.size) ||
                   (st.comp_method == ZIP_CM_DEFLATE && st.size > MaxDeflateRatio * (st.comp_size + 1)) ||
                   (total += st.size) > MaxTotalSize) {
            refused = ZipError::Bomb;
        } else if (st.comp_size + LocalHeaderSize + e.name.size() > b.size()) {
            refused = ZipError::NotZip; // its data cannot lie inside the file
        } else if (!names.insert(e.name).second ||
                   (footprint += st.comp_size + LocalHeaderSize + e.name.size()) > b.size()) {
            // Entries sharing their bytes are how small archives claim huge contents.
            refused = ZipError::Bomb;
        }
        // Even a refused entry is recorded, but entries_ is cleared below before returning.
        e.method = static_cast<std::uint16_t>(st.comp_method);
        e.crc = st.crc;
        e.compressed = static_cast<std::uint32_t>(st.comp_size);
        e.size = static_cast<std::uint32_t>(st.size);
        entries_.push_back(std::move(e));
    }
    zip_discard(stated);
    if (refused) {
        entries_.clear();
        return fail(error, refused);
    }
    // Then every local header against its directory record, and the data inside the file.
    archive_ = openBytes(b, ZIP_CHECKCONS);
    if (!archive_) {
        entries_.clear();
        return fail(error, ZipError::NotZip);
    }
    return true;
}

// Linear and first match; open refuses repeated names, so at most one entry matches.
const ZipReader::Entry* ZipReader::find(std::string_view name) const {
    for (const Entry& e : entries_)
        if (e.name == name)
            return &e;
    return nullptr;
}

// out must hold e.size bytes. Reading stops at the stated size or at the first read that yields
// nothing or fails.
bool ZipReader::read(const Entry& e, char* out, std::string* error) const {
    if (!archive_)
        return fail(error, ZipError::NotZip);
    zip_file_t* f = zip_fopen_index(archive_, e.index, 0);
    if (!f)
        return fail(error, ZipError::Damaged);
    std::size_t got = 0;
    zip_int64_t n = 0;
    while (got < e.size && (n = zip_fread(f, out + got, e.size - got)) > 0)
        got += static_cast<std::size_t>(n);
    // One byte more: the stream must end here, and its end is where libzip checks the crc.
    char probe;
    const zip_int64_t more = n < 0 ? -1 : zip_fread(f, &probe, 1);
    // The error code is taken before zip_fclose, while the file handle still holds it.
    const int code = more < 0 ? zip_error_code_zip(zip_file_get_error(f)) : ZIP_ER_OK;
    zip_fclose(f);
    if (more > 0)
        return fail(error, ZipError::BeyondStatedSize);
    if (more < 0 || got != e.size)
        return fail(error,
                    code == ZIP_ER_INCONS && got == e.size ? ZipError::BeyondStatedSize : ZipError::Damaged);
    return true;
}

bool ZipReader::read(const Entry& e, std::string& out, std::string* error) const {
    // Sizes the string to the stated size so the pointer overload can fill it in place.
    out.assign(e.size, '\0');
    return read(e, out.data(), error);
}

} // namespace scope::interop
