// LogWriter: the file side of the writer — creating, reopening, appending
// and clearing, in an order that keeps the file a valid log after each step.
//
// Write order for an append: the new records (bytes past the chunk's old
// free-space offset, which no reader looks at yet), then the chunk header
// with its checksums (which makes them visible), then the file header.  A
// new chunk is written body first, header last.  Each step is one write of
// bytes no valid older state depends on, so a reader that opens the file at
// any moment finds either the old log or the new one.
#include <fstream>
#include <system_error>

#include "writer/writer_detail.h"
#include "evtx/crc32.h"

namespace evtx {

using namespace writer_detail;

class LogWriter::Impl {
public:
    std::filesystem::path path;
    std::fstream file;
    std::uint64_t nextId = 1;
    std::uint64_t chunksOnDisk = 0;     // chunks present in the file
    ChunkImage chunk;                   // the chunk being filled
    std::uint64_t chunkIndex = 0;       // its position in the file
    bool chunkOnDisk = false;           // it already exists in the file
    std::uint32_t diskFree = 0;         // its free-space offset as on disk
    std::vector<std::uint8_t> headerBlock = std::vector<std::uint8_t>(kFileHeaderBytes, 0);

    bool Fail(WriterError* why, std::string m) {
        if (why) why->message = path.string() + ": " + m;
        return false;
    }

    bool WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
        file.seekp(std::streamoff(offset));
        file.write(reinterpret_cast<const char*>(data), std::streamsize(size));
        file.flush();
        return bool(file);
    }

    void FillFileHeader() {
        std::uint8_t* p = headerBlock.data();
        std::memcpy(p, "ElfFile\0", 8);
        PutU64(p + 8, 0);
        PutU64(p + 16, chunksOnDisk ? chunksOnDisk - 1 : 0);
        PutU64(p + 24, nextId);
        PutU32(p + 32, 128);
        PutU16(p + 36, 1);
        PutU16(p + 38, 3);
        PutU16(p + 40, std::uint16_t(kFileHeaderBytes));
        PutU16(p + 42, std::uint16_t(chunksOnDisk > 0xffff ? 0xffff : chunksOnDisk));
        PutU32(p + 120, 0);  // neither dirty nor full: every write leaves the file consistent
        PutU32(p + 124, Crc32(p, 120));
    }

    bool WriteFileHeader() {
        FillFileHeader();
        return WriteAt(0, headerBlock.data(), 128);
    }

    // Makes the chunk being filled as it is in memory visible on disk.
    bool FlushChunk() {
        if (chunk.empty()) return true;
        chunk.SealHeader();
        std::uint64_t at = kFileHeaderBytes + chunkIndex * kChunkBytes;
        const std::uint8_t* d = chunk.Data();
        if (!chunkOnDisk) {
            if (!WriteAt(at + kChunkHeaderBytes, d + kChunkHeaderBytes, kChunkBytes - kChunkHeaderBytes)) return false;
        } else if (chunk.FreeOffset() > diskFree) {
            if (!WriteAt(at + diskFree, d + diskFree, chunk.FreeOffset() - diskFree)) return false;
        }
        if (!WriteAt(at, d, kChunkHeaderBytes)) return false;
        chunkOnDisk = true;
        diskFree = chunk.FreeOffset();
        if (chunkIndex + 1 > chunksOnDisk) chunksOnDisk = chunkIndex + 1;
        return true;
    }

    void StartNewChunk() {
        chunk.Reset();
        chunkIndex = chunksOnDisk;
        chunkOnDisk = false;
        diskFree = kChunkHeaderBytes;
    }

    // Another writer may have appended to, cleared or replaced the file
    // since we last wrote it; its file header then differs from ours (every
    // write ends with the file header).  Read it through the path, not our
    // handle, so a replaced file is noticed too, and start over from the file.
    bool Resync(WriterError* why) {
        std::uint8_t now[128] = {};
        {
            std::ifstream in(path, std::ios::binary);
            in.read(reinterpret_cast<char*>(now), sizeof now);
            if (in && std::memcmp(now, headerBlock.data(), sizeof now) == 0) return true;
        }
        file.close();
        file.clear();
        return Load(why);
    }

    bool AppendAll(std::span<const EventToWrite> events, std::uint64_t* firstId, WriterError* why) {
        if (!file.is_open()) return Fail(why, "log is not open");
        if (!Resync(why)) return false;
        if (firstId) *firstId = nextId;
        std::string problem;
        for (std::size_t i = 0; i < events.size() && problem.empty(); ++i) {
            auto r = chunk.Append(events[i], nextId);
            if (r == ChunkImage::Result::NoRoom) {
                if (!FlushChunk()) return Fail(why, "write failed");
                StartNewChunk();
                r = chunk.Append(events[i], nextId);
            }
            switch (r) {
            case ChunkImage::Result::Ok: ++nextId; break;
            case ChunkImage::Result::Invalid: problem = "event " + std::to_string(i) + ": malformed user SID"; break;
            default: problem = "event " + std::to_string(i) + ": too large for one 64 KiB chunk"; break;
            }
        }
        // The events before a rejected one stay written, and the file is
        // left consistent either way.
        if (!FlushChunk() || !WriteFileHeader()) return Fail(why, "write failed");
        if (!problem.empty()) return Fail(why, problem);
        return true;
    }

    // Takes over an existing log: counts its chunks, finds the next record
    // id and continues the newest chunk when it can.
    bool Load(WriterError* why) {
        file.open(path, std::ios::in | std::ios::out | std::ios::binary);
        if (!file) return Fail(why, "cannot open for writing");
        file.seekg(0, std::ios::end);
        std::uint64_t size = std::uint64_t(file.tellg());
        if (size < kFileHeaderBytes) return Fail(why, "not an EVTX file (too short)");
        file.seekg(0);
        file.read(reinterpret_cast<char*>(headerBlock.data()), kFileHeaderBytes);
        if (!file || std::memcmp(headerBlock.data(), "ElfFile\0", 8) != 0) return Fail(why, "not an EVTX file (bad magic)");
        if (GetU16(headerBlock.data() + 40) != kFileHeaderBytes || GetU16(headerBlock.data() + 38) != 3)
            return Fail(why, "unsupported EVTX header");
        nextId = GetU64(headerBlock.data() + 24);
        if (nextId == 0) nextId = 1;

        // The header's chunk count can lag behind a file Windows did not
        // close cleanly, so look at the chunks themselves.
        std::uint64_t inFile = (size - kFileHeaderBytes) / kChunkBytes;
        std::uint64_t lastValid = 0, newest = 0;
        bool any = false;
        std::uint64_t newestId = 0;
        std::uint8_t head[56];
        for (std::uint64_t i = 0; i < inFile; ++i) {
            file.seekg(std::streamoff(kFileHeaderBytes + i * kChunkBytes));
            file.read(reinterpret_cast<char*>(head), sizeof head);
            if (!file) return Fail(why, "read failed");
            if (std::memcmp(head, "ElfChnk\0", 8) != 0) continue;
            any = true;
            lastValid = i;
            if (GetU32(head + 48) > kChunkHeaderBytes && GetU64(head + 32) >= newestId) {
                newestId = GetU64(head + 32);
                newest = i;
            }
        }
        chunksOnDisk = any ? lastValid + 1 : 0;
        if (newestId + 1 > nextId) nextId = newestId + 1;
        StartNewChunk();
        if (any && newest == lastValid) {
            std::vector<std::uint8_t> bytes(kChunkBytes);
            file.seekg(std::streamoff(kFileHeaderBytes + lastValid * kChunkBytes));
            file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
            if (!file) return Fail(why, "read failed");
            if (chunk.Load(bytes) && (chunk.empty() || chunk.LastRecordId() + 1 == nextId)) {
                chunkIndex = lastValid;
                chunkOnDisk = true;
                diskFree = chunk.FreeOffset();
            } else {
                StartNewChunk();
            }
        }
        file.clear();
        return true;
    }

    bool WriteEmpty(const std::filesystem::path& target, WriterError* why) {
        nextId = 1;
        chunksOnDisk = 0;
        std::fill(headerBlock.begin(), headerBlock.end(), 0);
        FillFileHeader();
        std::ofstream out(target, std::ios::out | std::ios::trunc | std::ios::binary);
        out.write(reinterpret_cast<const char*>(headerBlock.data()), std::streamsize(headerBlock.size()));
        out.close();
        if (!out) return Fail(why, "cannot write " + target.string());
        return true;
    }

    bool Reopen(WriterError* why) {
        file.close();
        file.clear();
        file.open(path, std::ios::in | std::ios::out | std::ios::binary);
        if (!file) return Fail(why, "cannot open for writing");
        StartNewChunk();
        return true;
    }
};

LogWriter::LogWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LogWriter::~LogWriter() = default;

std::unique_ptr<LogWriter> LogWriter::Create(const std::filesystem::path& path, WriterError* why) {
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    if (!impl->WriteEmpty(path, why) || !impl->Reopen(why)) return nullptr;
    return std::unique_ptr<LogWriter>(new LogWriter(std::move(impl)));
}

std::unique_ptr<LogWriter> LogWriter::Open(const std::filesystem::path& path, WriterError* why) {
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    if (!impl->Load(why)) return nullptr;
    return std::unique_ptr<LogWriter>(new LogWriter(std::move(impl)));
}

std::unique_ptr<LogWriter> LogWriter::OpenOrCreate(const std::filesystem::path& path, WriterError* why) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return Open(path, why);
    return Create(path, why);
}

bool LogWriter::Append(const EventToWrite& event, std::uint64_t* recordId, WriterError* why) {
    return impl_->AppendAll(std::span<const EventToWrite>(&event, 1), recordId, why);
}

bool LogWriter::AppendBatch(std::span<const EventToWrite> events, std::uint64_t* firstRecordId, WriterError* why) {
    return impl_->AppendAll(events, firstRecordId, why);
}

bool LogWriter::Clear(WriterError* why) {
    Impl& m = *impl_;
    m.file.close();
    // Replace the file by an empty one in one step when the OS lets us
    // (a reader holding the old file keeps reading the old log); where the
    // file is held open without delete sharing, rewrite it in place: first
    // the header that says "no chunks", then drop the chunks.
    std::filesystem::path temp = m.path;
    temp += ".clearing";
    std::error_code ec;
    if (m.WriteEmpty(temp, nullptr)) {
        std::filesystem::rename(temp, m.path, ec);
        if (!ec) return m.Reopen(why);
        std::filesystem::remove(temp, ec);
    }
    if (!m.Reopen(why)) return false;
    m.file.seekg(0, std::ios::end);
    const std::uint64_t oldSize = std::uint64_t(m.file.tellg());
    m.nextId = 1;
    m.chunksOnDisk = 0;
    if (!m.WriteFileHeader()) return m.Fail(why, "write failed");
    m.file.close();
    std::filesystem::resize_file(m.path, kFileHeaderBytes, ec);
    if (!m.Reopen(why)) return false;
    if (ec) {
        // The file cannot shrink (e.g. another process has it mapped):
        // unmake its chunks instead, so no reader finds the old records.
        static const std::uint8_t zeros[8] = {};
        for (std::uint64_t at = kFileHeaderBytes; at + kChunkBytes <= oldSize; at += kChunkBytes)
            if (!m.WriteAt(at, zeros, sizeof zeros)) return m.Fail(why, "cannot clear: " + ec.message());
    }
    return true;
}

std::uint64_t LogWriter::NextRecordId() const { return impl_->nextId; }
std::uint64_t LogWriter::ChunkCount() const { return impl_->chunksOnDisk; }
const std::filesystem::path& LogWriter::Path() const { return impl_->path; }

bool CreateLog(const std::filesystem::path& path, WriterError* why) {
    return LogWriter::Create(path, why) != nullptr;
}

bool AppendEvents(const std::filesystem::path& path, std::span<const EventToWrite> events, WriterError* why) {
    auto w = LogWriter::OpenOrCreate(path, why);
    return w && w->AppendBatch(events, nullptr, why);
}

bool ClearLog(const std::filesystem::path& path, WriterError* why) {
    auto w = LogWriter::Open(path, why);
    return w && w->Clear(why);
}

}  // namespace evtx
