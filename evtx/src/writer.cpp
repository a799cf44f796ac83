// Placeholder bodies so callers link while the writer is built.
#include "evtx/writer.h"

namespace evtx {

class LogWriter::Impl {
public:
    std::filesystem::path path;
};

namespace {
bool NotYet(WriterError* why) {
    if (why) why->message = "evtx writer: not implemented yet";
    return false;
}
}  // namespace

std::optional<GuidBytes> ParseGuid(std::string_view) { return std::nullopt; }
std::optional<GuidBytes> ParseGuid(std::u16string_view) { return std::nullopt; }
std::uint64_t FileTimeNow() { return 0; }
std::optional<std::uint64_t> ParseIsoTime(std::string_view) { return std::nullopt; }
bool ToEvent(const EventToWriteUtf8&, EventToWrite&, std::string* why) {
    if (why) *why = "not implemented yet";
    return false;
}

LogWriter::LogWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LogWriter::~LogWriter() = default;
std::unique_ptr<LogWriter> LogWriter::Create(const std::filesystem::path&, WriterError* why) { NotYet(why); return nullptr; }
std::unique_ptr<LogWriter> LogWriter::Open(const std::filesystem::path&, WriterError* why) { NotYet(why); return nullptr; }
std::unique_ptr<LogWriter> LogWriter::OpenOrCreate(const std::filesystem::path&, WriterError* why) { NotYet(why); return nullptr; }
bool LogWriter::Append(const EventToWrite&, std::uint64_t*, WriterError* why) { return NotYet(why); }
bool LogWriter::AppendBatch(std::span<const EventToWrite>, std::uint64_t*, WriterError* why) { return NotYet(why); }
bool LogWriter::Clear(WriterError* why) { return NotYet(why); }
std::uint64_t LogWriter::NextRecordId() const { return 0; }
std::uint64_t LogWriter::ChunkCount() const { return 0; }
const std::filesystem::path& LogWriter::Path() const { return impl_->path; }

bool CreateLog(const std::filesystem::path&, WriterError* why) { return NotYet(why); }
bool AppendEvents(const std::filesystem::path&, std::span<const EventToWrite>, WriterError* why) { return NotYet(why); }
bool ClearLog(const std::filesystem::path&, WriterError* why) { return NotYet(why); }

std::u16string ChannelFileName(std::u16string_view channel) {
    std::u16string out;
    for (char16_t c : channel) {
        if (c == u'/') out += u"%4";
        else out += c;
    }
    return out + u".evtx";
}
std::string ChannelFileName(std::string_view channel) {
    std::string out;
    for (char c : channel) {
        if (c == '/') out += "%4";
        else out += c;
    }
    return out + ".evtx";
}

}  // namespace evtx
