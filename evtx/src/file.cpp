// Placeholder: the reader is being written; Open reports every file as unreadable.
#include "evtx/file.h"

namespace evtx {

struct File::Impl {
    FileHeader header;
    std::vector<ChunkInfo> chunks;
    std::vector<RecordRef> records;
    std::vector<Error> problems;
};

File::File(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
File::~File() = default;

std::unique_ptr<File> File::Open(std::span<const std::uint8_t>, Error* why) {
    if (why) *why = Error{0, -1, 0, "file", "reader not built yet"};
    return nullptr;
}
const FileHeader& File::Header() const { return impl_->header; }
const std::vector<ChunkInfo>& File::Chunks() const { return impl_->chunks; }
const std::vector<RecordRef>& File::Records() const { return impl_->records; }
const std::vector<Error>& File::Problems() const { return impl_->problems; }
const RecordRef* File::Find(std::uint64_t) const { return nullptr; }
std::size_t File::LowerBound(std::uint64_t) const { return 0; }
bool File::ReadSystem(const RecordRef&, SystemValues&, Error*) const { return false; }
bool File::ReadEventData(const RecordRef&, std::vector<DataItem>&, Error*) const { return false; }
bool File::ReadRenderingInfo(const RecordRef&, RenderingInfo&, Error*) const { return false; }
bool File::ReadSubstitutions(const RecordRef&, std::vector<Value>&, Error*) const { return false; }
bool File::RenderXml(const RecordRef&, std::u16string&, Error*) const { return false; }
bool File::RenderXmlUtf8(const RecordRef&, std::string&, Error*) const { return false; }

}  // namespace evtx
