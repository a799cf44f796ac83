#include "standin/api/variant_buffer.h"

#include <cstring>

#include "standin/api/api_result.h"

namespace standin {
namespace {

std::size_t Align8(std::size_t n) { return (n + 7) & ~std::size_t(7); }

void AppendString(std::vector<std::uint8_t>& out, std::u16string_view s) {
    std::size_t at = out.size();
    out.resize(at + (s.size() + 1) * 2);
    std::memcpy(out.data() + at, s.data(), s.size() * 2);
    out[out.size() - 1] = out[out.size() - 2] = 0;
}

}  // namespace

void VariantBuilder::Null() { items_.push_back(Item{}); }

void VariantBuilder::String(std::u16string_view s) {
    Item it;
    it.type = EvtVarTypeString;
    it.fix = Item::Fix::Pointer;
    AppendString(it.payload, s);
    items_.push_back(std::move(it));
}

void VariantBuilder::StringArray(const std::vector<std::u16string>& items) {
    Item it;
    it.type = EvtVarTypeString | EVT_VARIANT_TYPE_ARRAY;
    it.fix = Item::Fix::StringArray;
    it.count = std::uint32_t(items.size());
    it.writeCount = true;
    // The pointer array first, then the strings.
    it.payload.resize(Align8(items.size() * sizeof(void*)));
    for (const auto& s : items) {
        it.offsets.push_back(std::uint32_t(it.payload.size()));
        AppendString(it.payload, s);
    }
    items_.push_back(std::move(it));
}

void VariantBuilder::UInt32Array(const std::vector<std::uint32_t>& items) {
    Item it;
    it.type = EvtVarTypeUInt32 | EVT_VARIANT_TYPE_ARRAY;
    it.fix = Item::Fix::Pointer;
    it.count = std::uint32_t(items.size());
    it.writeCount = true;
    it.payload.resize(items.size() * 4);
    if (!items.empty()) std::memcpy(it.payload.data(), items.data(), items.size() * 4);
    items_.push_back(std::move(it));
}

void VariantBuilder::Guid(const std::uint8_t* bytes16) {
    Item it;
    it.type = EvtVarTypeGuid;
    it.fix = Item::Fix::Pointer;
    it.payload.assign(bytes16, bytes16 + 16);
    items_.push_back(std::move(it));
}

void VariantBuilder::Sid(const std::uint8_t* data, std::uint32_t size) {
    Item it;
    it.type = EvtVarTypeSid;
    it.fix = Item::Fix::Pointer;
    it.payload.assign(data, data + size);
    items_.push_back(std::move(it));
}

void VariantBuilder::Binary(const std::uint8_t* data, std::uint32_t size) {
    Item it;
    it.type = EvtVarTypeBinary;
    it.fix = Item::Fix::Pointer;
    it.count = size;  // callers read Count bytes of a binary value
    it.writeCount = true;
    if (size) it.payload.assign(data, data + size);
    items_.push_back(std::move(it));
}

void VariantBuilder::Scalar(DWORD type, std::uint64_t bits) {
    Item it;
    it.type = type;
    it.bits = bits;
    items_.push_back(std::move(it));
}

DWORD VariantBuilder::Size() const {
    std::size_t n = items_.size() * sizeof(EVT_VARIANT);
    for (const Item& it : items_) {
        if (it.fix != Item::Fix::None) n = Align8(n) + it.payload.size();
    }
    return DWORD(n);
}

void VariantBuilder::Write(void* buffer) const {
    auto* base = static_cast<std::uint8_t*>(buffer);
    auto* variants = static_cast<EVT_VARIANT*>(buffer);
    std::size_t at = items_.size() * sizeof(EVT_VARIANT);
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const Item& it = items_[i];
        EVT_VARIANT& v = variants[i];
        // Count is only written for arrays and blobs; Windows leaves it alone
        // for scalars and strings.
        std::memset(&v, 0, sizeof(v.UInt64Val));
        v.Type = it.type;
        if (it.writeCount) v.Count = it.count;
        if (it.fix == Item::Fix::None) {
            v.UInt64Val = it.bits;
            continue;
        }
        at = Align8(at);
        std::uint8_t* p = base + at;
        if (!it.payload.empty()) std::memcpy(p, it.payload.data(), it.payload.size());
        if (it.fix == Item::Fix::StringArray) {
            auto** ptrs = reinterpret_cast<LPWSTR*>(p);
            for (std::size_t k = 0; k < it.offsets.size(); ++k)
                ptrs[k] = reinterpret_cast<LPWSTR>(p + it.offsets[k]);
        }
        v.BinaryVal = p;
        at += it.payload.size();
    }
}

BOOL VariantBuilder::Deliver(DWORD size, void* buffer, DWORD* used) const {
    DWORD need = Size();
    if (used) *used = need;
    if (!buffer || size < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
    Write(buffer);
    return Succeed();
}

}  // namespace standin
