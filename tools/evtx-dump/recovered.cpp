#include "recovered.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace evtxdump {

namespace {

constexpr std::string_view kJsonMark = "\"recovered\": true, ";
constexpr std::string_view kXmlClose = "</Recovered>";
// Lines kept in memory before they go to the temporary file.
constexpr std::size_t kMaxBuffered = 8u << 20;

std::string Hex(std::uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

}  // namespace

void AppendRecovered(const evtx::File& f, const evtx::RecordRef& r, bool json, const RenderLive& live,
                     std::string& out) {
    const std::size_t mark = out.size();
    if (json) {
        live(f, r, out);
        out.insert(mark + 1, kJsonMark);
        return;
    }
    out += "<Recovered FileOffset='";
    out += Hex(f.LogOffset(r));
    out += "'>";
    live(f, r, out);  // the event on one line, as --xml writes it
    out.pop_back();
    out += kXmlClose;
    out.push_back('\n');
}

bool WindowWrites(const Run& run, std::uint32_t chunk, std::uint64_t id) {
    if (chunk >= run.cover.size()) return false;
    const bool ofAWindow = id >= run.cover[chunk].first && id <= run.cover[chunk].second;
    return ofAWindow ? id >= run.windowLo && id <= run.windowHi : bool(run.firstOf[chunk]);
}

std::string WithoutMark(std::string_view line, bool json) {
    if (json) {
        if (line.size() > 1 + kJsonMark.size() && line.substr(1, kJsonMark.size()) == kJsonMark)
            return std::string(line.substr(0, 1)) + std::string(line.substr(1 + kJsonMark.size()));
        return std::string(line);
    }
    const std::size_t open = line.find('>');
    if (open == std::string_view::npos || line.size() < open + 1 + kXmlClose.size() + 1) return std::string(line);
    std::string s(line.substr(open + 1, line.size() - 1 - kXmlClose.size() - open - 1));
    s.push_back('\n');
    return s;
}

RecoveredOfRuns::~RecoveredOfRuns() {
    if (spill_) std::fclose(spill_);
}

void RecoveredOfRuns::Add(const Run& run, RecoveredPart& part) {
    runs_.push_back(run);
    const std::size_t index = runs_.size() - 1;
    if (part.hasLive) live_.push_back({part.liveLo, part.liveHi, index});
    std::size_t begin = 0;
    for (std::size_t i = 0; i < part.ids.size(); ++i) {
        const std::size_t end = part.ends[i];
        lines_.push_back({part.ids[i], part.offsets[i], index, spilled_ + buffer_.size(),
                          static_cast<std::uint32_t>(end - begin)});
        buffer_.append(part.text, begin, end - begin);
        begin = end;
    }
    if (buffer_.size() > kMaxBuffered) Spill();
}

bool RecoveredOfRuns::Spill() {
    if (failed_) return false;
    if (!spill_) spill_ = std::tmpfile();
    if (!spill_ || std::fwrite(buffer_.data(), 1, buffer_.size(), spill_) != buffer_.size()) {
        failed_ = true;
        return false;
    }
    spilled_ += buffer_.size();
    buffer_.clear();
    return true;
}

bool RecoveredOfRuns::LineText(const Line& l, std::string& out) const {
    out.resize(l.size);
    if (l.at >= spilled_) {
        std::memcpy(out.data(), buffer_.data() + (l.at - spilled_), l.size);
        return true;
    }
    return ::pread(::fileno(spill_), out.data(), l.size, off_t(l.at)) == ssize_t(l.size);
}

bool RecoveredOfRuns::WriteAll(const LogFile& file, const std::vector<std::uint8_t>& header, bool json,
                               const RenderLive& live, std::FILE* out, std::uint64_t& written, std::string& error) {
    written = 0;
    if (failed_) {
        error = "cannot keep the recovered records in a temporary file";
        return false;
    }
    if (spill_ && std::fflush(spill_) != 0) {
        error = "cannot write the recovered records to a temporary file";
        return false;
    }
    std::sort(live_.begin(), live_.end(), [](const Live& a, const Live& b) { return a.lo < b.lo; });
    // The lines whose id another run lists, by that run: each such run is
    // read again once, and its record compared with each of them.
    std::vector<std::pair<std::size_t, std::size_t>> toCompare;  // (run, line)
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const Line& l = lines_[i];
        auto it = std::upper_bound(live_.begin(), live_.end(), l.id,
                                   [](std::uint64_t id, const Live& v) { return id < v.lo; });
        if (it != live_.begin() && (--it)->hi >= l.id && it->run != l.run) toCompare.emplace_back(it->run, i);
    }
    std::sort(toCompare.begin(), toCompare.end());
    std::vector<bool> copy(lines_.size(), false);
    std::vector<std::uint8_t> bytes;
    std::string line, liveLine;
    for (std::size_t k = 0; k < toCompare.size();) {
        const Run& run = runs_[toCompare[k].first];
        std::unique_ptr<evtx::File> listed;
        if (ReadRunBytes(file, header.data(), run, bytes)) listed = evtx::File::Open(bytes, nullptr, RunOpenOptions(run));
        const std::size_t runIndex = toCompare[k].first;
        for (; k < toCompare.size() && toCompare[k].first == runIndex; ++k) {
            const Line& l = lines_[toCompare[k].second];
            const evtx::RecordRef* r = listed ? listed->Find(l.id) : nullptr;
            if (!r) continue;
            if (!LineText(l, line)) {
                error = "cannot read the recovered records back from a temporary file";
                return false;
            }
            liveLine.clear();
            live(*listed, *r, liveLine);
            copy[toCompare[k].second] = WithoutMark(line, json) == liveLine;
        }
    }
    // Each event once: of lines of one id and the same event from several
    // runs, the first in the file (told apart by their text's hash, so many
    // lines of one id cost one comparison each).
    std::vector<std::size_t> order(lines_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return lines_[a].offset != lines_[b].offset ? lines_[a].offset < lines_[b].offset : a < b;
    });
    {
        std::vector<std::size_t> byId;
        for (std::size_t i : order)
            if (!copy[i]) byId.push_back(i);
        std::stable_sort(byId.begin(), byId.end(), [&](std::size_t a, std::size_t b) { return lines_[a].id < lines_[b].id; });
        std::unordered_multimap<std::size_t, std::size_t> seen;  // the id's lines kept, by their event's hash
        std::string other;
        for (std::size_t g = 0; g < byId.size();) {
            std::size_t e = g + 1;
            while (e < byId.size() && lines_[byId[e]].id == lines_[byId[g]].id) ++e;
            bool severalRuns = false;
            for (std::size_t m = g + 1; m < e; ++m) severalRuns |= lines_[byId[m]].run != lines_[byId[g]].run;
            seen.clear();
            for (std::size_t m = g; severalRuns && m < e; ++m) {
                const std::size_t i = byId[m];
                if (!LineText(lines_[i], line)) {
                    error = "cannot read the recovered records back from a temporary file";
                    return false;
                }
                const std::string event = WithoutMark(line, json);
                const std::size_t h = std::hash<std::string>{}(event);
                const auto [first, last] = seen.equal_range(h);
                for (auto it = first; it != last && !copy[i]; ++it) {
                    if (lines_[it->second].run == lines_[i].run) continue;
                    if (!LineText(lines_[it->second], other)) {
                        error = "cannot read the recovered records back from a temporary file";
                        return false;
                    }
                    copy[i] = WithoutMark(other, json) == event;
                }
                if (!copy[i]) seen.emplace(h, i);
            }
            g = e;
        }
    }
    for (std::size_t i : order) {
        if (copy[i]) continue;
        if (out) {
            if (!LineText(lines_[i], line)) {
                error = "cannot read the recovered records back from a temporary file";
                return false;
            }
            std::fwrite(line.data(), 1, line.size(), out);
        }
        ++written;
    }
    return true;
}

}  // namespace evtxdump
