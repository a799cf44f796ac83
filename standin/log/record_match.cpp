#include "standin/log/record_match.h"

namespace standin {
namespace {

// One record's facts, each read on the filter's first look.
class RecordFacts final : public EventFacts {
public:
    RecordFacts(const evtx::File& file, const evtx::RecordRef& rec, evtx::EventDataReader& reader,
                evtx::SystemValues& sys)
        : file_(file), rec_(rec), reader_(reader), sys_(sys) {}

    const evtx::SystemValues& System() const override {
        if (!systemRead_) ReadSystem();
        return sys_;
    }
    const DataItemsView& Data() const override {
        if (!dataRead_) {
            dataRead_ = true;
            // A record whose items do not read has none; texts are worked out
            // for the items the filter compares.
            reader_.ReadDeferred(file_, rec_, nullptr);
            view_ = DataItemsView(reader_);
        }
        return view_;
    }
    // False for a record whose system values do not read (all null then).
    bool ReadSystem() const {
        if (!systemRead_) {
            systemRead_ = true;
            systemOk_ = file_.ReadSystem(rec_, sys_, nullptr);
        }
        return systemOk_;
    }

private:
    const evtx::File& file_;
    const evtx::RecordRef& rec_;
    evtx::EventDataReader& reader_;
    evtx::SystemValues& sys_;
    mutable DataItemsView view_;
    mutable bool systemRead_ = false, systemOk_ = false, dataRead_ = false;
};

}  // namespace

bool RecordMatches(const ChannelSelection& selection, const evtx::File& file, const evtx::RecordRef& rec,
                   evtx::EventDataReader& data, evtx::SystemValues* sys, std::uint32_t* queryId) {
    RecordFacts facts(file, rec, data, *sys);
    // A record whose system values do not read is in no result, whatever
    // the filter says of its other parts.
    return selection.Matches(facts, queryId) && facts.ReadSystem();
}

}  // namespace standin
