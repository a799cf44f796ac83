#include "tests/standin/listing_compare.h"

#include <winevt.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "evtx/crc32.h"
#include "evtx/file.h"
#include "tests/standin/fixtures.h"
#include "tests/support/damaged_names.h"
#include "tests/support/test_logs.h"

namespace standin_test {
namespace {

constexpr std::size_t kHeader = 4096;
constexpr std::size_t kChunk = 65536;

std::uint32_t Le32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
std::uint64_t Le64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
void Put32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
void Put64(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, 8); }

std::size_t ChunksOf(const std::vector<std::uint8_t>& d) { return d.size() > kHeader ? (d.size() - kHeader) / kChunk : 0; }

// Both checksums of chunk i made to hold again, as a writer would leave them.
void Seal(std::vector<std::uint8_t>& d, std::size_t i) {
    std::uint8_t* c = d.data() + kHeader + i * kChunk;
    if (std::memcmp(c, "ElfChnk", 8) != 0) return;
    const std::uint32_t free = Le32(c + 48);
    if (free >= 512 && free <= kChunk) Put32(c + 52, evtx::Crc32(c + 512, free - 512));
    Put32(c + 124, evtx::Crc32(c + 128, 384, evtx::Crc32(c, 120)));
}

}  // namespace

void MoveChunkFirstId(std::vector<std::uint8_t>& d, std::size_t chunk, std::int64_t by) {
    std::uint8_t* c = d.data() + kHeader + chunk * kChunk;
    Put64(c + 8, Le64(c + 8) + std::uint64_t(by));
    Put32(c + 124, evtx::Crc32(c + 128, 384, evtx::Crc32(c, 120)));
}

namespace {

std::vector<std::pair<std::size_t, std::size_t>> RecordsOf(const std::vector<std::uint8_t>& d, std::size_t i) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    std::size_t c = kHeader + i * kChunk, off = c + 512;
    while (off + 24 <= c + kChunk && Le32(d.data() + off) == 0x00002a2a) {
        const std::size_t size = Le32(d.data() + off + 4);
        if (size < 32 || off + size > c + kChunk) break;
        out.emplace_back(off, size);
        off += size;
    }
    return out;
}

// The event's XML as EvtRender gives it: BufferUsed bytes less the final NUL
// (a damaged event may hold a NUL in its text, which must not cut it short).
std::wstring WholeXml(EVT_HANDLE event) {
    DWORD used = 0, count = 0;
    EvtRender(nullptr, event, EvtRenderEventXml, 0, nullptr, &used, &count);
    std::vector<wchar_t> buf(used / 2 + 1);
    if (used < 2 || !EvtRender(nullptr, event, EvtRenderEventXml, used, buf.data(), &used, &count)) return {};
    return std::wstring(buf.data(), used / 2 - 1);
}

}  // namespace

std::vector<std::uint8_t> ReadWholeFile(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool WriteWholeFile(const std::wstring& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

bool CutFile(const std::wstring& path, std::uint64_t size) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER at;
    at.QuadPart = LONGLONG(size);
    const bool ok = SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h);
    CloseHandle(h);
    return ok;
}

bool WriteFileRange(const std::wstring& path, const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to) {
    if (from > to || to > bytes.size()) return false;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER at;
    at.QuadPart = LONGLONG(from);
    DWORD wrote = 0;
    const bool ok = SetFilePointerEx(h, at, nullptr, FILE_BEGIN) &&
                    WriteFile(h, bytes.data() + from, DWORD(to - from), &wrote, nullptr) && wrote == to - from;
    CloseHandle(h);
    return ok;
}

std::vector<std::uint64_t> ReaderIds(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint64_t> ids;
    evtx::Error why;
    if (auto f = evtx::File::Open(bytes, &why))
        for (const auto& r : f->Records()) ids.push_back(r.recordId);
    return ids;
}

std::vector<std::wstring> ReaderListing(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::wstring> out;
    evtx::Error why;
    auto f = evtx::File::Open(bytes, &why);
    if (!f) return out;
    for (const auto& r : f->Records()) {
        std::u16string xml;
        if (!f->RenderXml(r, xml, &why)) xml = u"(unrenderable)";
        out.emplace_back(xml.begin(), xml.end());
    }
    return out;
}

std::vector<std::wstring> ApiListing(const std::wstring& path, bool reverse, DWORD* error) {
    std::vector<std::wstring> out;
    *error = 0;
    EvtHandle q(EvtQuery(nullptr, path.c_str(), L"*", EvtQueryFilePath | (reverse ? EvtQueryReverseDirection : 0)));
    if (!q) {
        *error = GetLastError();
        return out;
    }
    for (;;) {
        std::vector<EvtHandle> ev;
        DWORD e = NextEvents(q.get(), 64, ev);
        if (e == ERROR_NO_MORE_ITEMS) break;
        if (e) {
            *error = e;
            break;
        }
        for (auto& h : ev) {
            std::wstring xml = WholeXml(h.get());
            out.push_back(xml.empty() ? L"(unrenderable)" : xml);
        }
    }
    return out;
}

ListingDiff CompareListings(std::vector<std::wstring> expected, std::vector<std::wstring> got) {
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    ListingDiff d;
    std::size_t i = 0, j = 0;
    while (i < expected.size() || j < got.size()) {
        if (j == got.size() || (i < expected.size() && expected[i] < got[j])) {
            ++d.missing;
            ++i;
        } else if (i == expected.size() || got[j] < expected[i]) {
            ++d.extra;
            ++j;
        } else {
            ++i;
            ++j;
        }
    }
    return d;
}

std::size_t BookmarksMissed(const std::wstring& path, const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint64_t> ids;
    evtx::Error why;
    auto f = evtx::File::Open(bytes, &why);
    if (!f || f->Records().empty()) return 0;
    const auto& recs = f->Records();
    constexpr std::size_t kSampled = 24;
    for (std::size_t k = 0; k < kSampled; ++k) {
        const std::size_t i = k * recs.size() / kSampled;
        if (i > 0 && recs[i - 1].recordId == recs[i].recordId) continue;
        if (i + 1 < recs.size() && recs[i + 1].recordId == recs[i].recordId) continue;
        evtx::SystemValues sys;
        if (!f->ReadSystem(recs[i], sys, &why) || sys[evtx::SystemProperty::EventRecordId].IsNull() ||
            sys[evtx::SystemProperty::EventRecordId].u != recs[i].recordId)
            continue;
        if (ids.empty() || ids.back() != recs[i].recordId) ids.push_back(recs[i].recordId);
    }
    std::size_t missed = 0;
    for (std::uint64_t id : ids) {
        for (DWORD dir : {DWORD(0), DWORD(EvtQueryReverseDirection)}) {
            EvtHandle q(EvtQuery(nullptr, path.c_str(), L"*", EvtQueryFilePath | dir));
            EvtHandle bm(EvtCreateBookmark(BookmarkXml(L"", id).c_str()));
            if (!q || !bm || !EvtSeek(q.get(), 0, bm.get(), 0, EvtSeekRelativeToBookmark | EvtSeekStrict) ||
                NextRecordId(q.get()) != id)
                ++missed;
        }
    }
    return missed;
}

std::vector<std::wstring> SampleLogs() {
    std::vector<std::wstring> out;
    for (const wchar_t* sub : {L"format\\", L"attack\\"}) {
        const std::wstring folder = testsupport::SamplesFolder() + sub;
        WIN32_FIND_DATAW fd;
        HANDLE h = FindFirstFileW((folder + L"*.evtx").c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE) continue;
        do out.push_back(folder + fd.cFileName);
        while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::uint64_t LogInfoRecordCount(const std::wstring& path) {
    EvtHandle log(EvtOpenLog(nullptr, path.c_str(), EvtOpenFilePath));
    EVT_VARIANT v{};
    DWORD used = 0;
    if (!log || !EvtGetLogInfo(log.get(), EvtLogNumberOfLogRecords, sizeof v, &v, &used)) return ~std::uint64_t(0);
    return v.UInt64Val;
}

std::string Mutate(std::vector<std::uint8_t>& d, std::mt19937_64& rng) {
    auto below = [&](std::size_t n) { return n ? std::size_t(rng() % n) : 0; };
    auto chance = [&](double p) { return double(rng() % 1000000) < p * 1000000.0; };
    const std::size_t n = ChunksOf(d);
    static const char* kinds[] = {"flip", "flip_resealed", "zero_range", "truncate", "chunk_copy", "record_field",
                                  "chunk_swap", "chunk_first_id", "string_name"};
    std::string kind = n == 0 ? "flip" : kinds[below(std::size(kinds))];
    if (kind == "chunk_swap" && n < 2) kind = "flip";
    if (kind == "flip") {
        for (std::size_t k = 0, m = 1 + below(16); k < m; ++k) {
            std::size_t at = chance(0.1) ? below(d.size()) : std::min(kHeader, d.size()) + below(d.size() - std::min(kHeader, d.size()));
            if (at >= d.size()) continue;
            d[at] ^= chance(0.5) ? std::uint8_t(1u << below(8)) : std::uint8_t(1 + below(255));
        }
    } else if (kind == "flip_resealed") {
        std::size_t i = below(n), c = kHeader + i * kChunk;
        for (std::size_t k = 0, m = 1 + below(8); k < m; ++k) d[c + 512 + below(kChunk - 512)] ^= std::uint8_t(1 + below(255));
        Seal(d, i);
    } else if (kind == "zero_range") {
        std::size_t i = below(n), c = kHeader + i * kChunk;
        std::size_t at = c + 512 + below(kChunk - 512);
        std::size_t length = std::min<std::size_t>(8 + below(4089), c + kChunk - at);
        std::fill(d.begin() + std::ptrdiff_t(at), d.begin() + std::ptrdiff_t(at + length), 0);
        if (chance(0.5)) Seal(d, i);
    } else if (kind == "truncate") {
        std::size_t cut = chance(0.05) ? below(d.size()) : kHeader + below(d.size() - kHeader);
        d.resize(cut);
    } else if (kind == "chunk_copy") {
        std::size_t i = below(n);
        std::vector<std::uint8_t> piece(d.begin() + std::ptrdiff_t(kHeader + i * kChunk),
                                        d.begin() + std::ptrdiff_t(kHeader + (i + 1) * kChunk));
        if (n > 1 && chance(0.5)) {
            std::size_t j = below(n);
            std::copy(piece.begin(), piece.end(), d.begin() + std::ptrdiff_t(kHeader + j * kChunk));
        } else {
            d.insert(d.end(), piece.begin(), piece.end());
        }
    } else if (kind == "record_field") {
        std::size_t i = below(n);
        auto recs = RecordsOf(d, i);
        if (!recs.empty()) {
            auto [off, size] = recs[below(recs.size())];
            const std::uint32_t values[] = {0, 1, 0xffffffffu, std::uint32_t(rng()), std::uint32_t(below(kChunk))};
            const std::uint32_t value = values[below(5)];
            switch (below(5)) {
            case 0: Put32(d.data() + off + 4, value); break;
            case 1: Put32(d.data() + off + size - 4, value); break;
            case 2: {
                const std::uint64_t ids[] = {0, value, Le64(d.data() + off + 8) + 1};
                Put64(d.data() + off + 8, ids[below(3)]);
                break;
            }
            case 3:
                if (size > 42) Put32(d.data() + off + 24 + 4 + 6, value);
                break;
            default:
                if (size > 40) d[off + 24 + below(size - 28)] = std::uint8_t(below(256));
            }
            if (chance(0.7)) Seal(d, i);
        }
    } else if (kind == "string_name") {
        // One name of a chunk's string table changed as fuzz/mutate.py's
        // change_name does (to what XML parsers refuse unless the writer
        // encodes it), the chunk sealed again.
        std::vector<std::size_t> named;
        for (std::size_t i = 0; i < n; ++i)
            if (std::memcmp(d.data() + kHeader + i * kChunk, "ElfChnk", 8) == 0 && !damagednames::StringTableNames(d, i).empty())
                named.push_back(i);
        if (!named.empty()) {
            const std::size_t i = named[below(named.size())];
            const auto names = damagednames::StringTableNames(d, i);
            const auto [at, count] = names[below(names.size())];
            auto unit = [&](std::size_t k, std::uint16_t v) {
                d[at + 2 * k] = std::uint8_t(v);
                d[at + 2 * k + 1] = std::uint8_t(v >> 8);
            };
            switch (below(6)) {
            case 0: unit(count > 2 ? 1 + below(count - 2) : count - 1, u':'); break;  // an unbound prefix
            case 1: unit(0, u':'); break;
            case 2: unit(below(count), 0x4102); break;  // CJK extension A
            case 3: unit(below(count), 0xFF41); break;  // a fullwidth letter
            case 4: unit(std::min<std::size_t>(1, count - 1), 0x0346); break;  // a later combining mark
            default: {
                // The name runs on over the bytes after it.
                const std::size_t end = kHeader + (i + 1) * kChunk;
                const std::size_t units = std::min<std::size_t>(0xffff, (end - at) / 2 - 1);
                d[at - 2] = std::uint8_t(units);
                d[at - 1] = std::uint8_t(units >> 8);
            }
            }
            damagednames::SealChunk(d, i);
        }
    } else if (kind == "chunk_first_id") {
        // The header's first id moved (mostly lowered, as a lagging or
        // damaged header has it), its checksum redone.
        std::size_t i = below(n);
        if (std::memcmp(d.data() + kHeader + i * kChunk, "ElfChnk", 8) == 0) {
            const std::int64_t by = chance(0.8) ? -std::int64_t(1 + below(1000)) : std::int64_t(1 + below(100));
            MoveChunkFirstId(d, i, by);
        }
    } else {
        std::size_t i = below(n), j = below(n - 1);
        if (j >= i) ++j;
        std::swap_ranges(d.begin() + std::ptrdiff_t(kHeader + i * kChunk), d.begin() + std::ptrdiff_t(kHeader + (i + 1) * kChunk),
                         d.begin() + std::ptrdiff_t(kHeader + j * kChunk));
    }
    return kind;
}

MutantOutcome CheckMutant(const std::wstring& path, const std::vector<std::uint8_t>& bytes) {
    MutantOutcome o;
    const auto expected = ReaderListing(bytes);
    o.reader = expected.size();
    const bool isLog = evtx::File::Open(bytes, nullptr) != nullptr;
    auto fwd = ApiListing(path, false, &o.forwardError);
    auto rev = ApiListing(path, true, &o.reverseError);
    o.openFailed = isLog && (o.forwardError == ERROR_EVENTLOG_FILE_CORRUPT || o.reverseError == ERROR_EVENTLOG_FILE_CORRUPT);
    o.count = LogInfoRecordCount(path);
    o.forwardInOrder = fwd == expected;
    o.reverseInOrder = std::equal(rev.rbegin(), rev.rend(), expected.begin(), expected.end());
    o.forward = CompareListings(expected, std::move(fwd));
    o.reverse = CompareListings(expected, std::move(rev));
    return o;
}

}  // namespace standin_test
