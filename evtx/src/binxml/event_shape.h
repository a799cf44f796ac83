// A sink that tells whether a walked event has the shape of one: an Event
// element at the top holding a System element.  `Names` is called with
// each name the walk meets (element, attribute, entity reference and
// processing instruction target), for sinks that check names too; when it
// returns true the walk stops.
#pragma once

#include <cstddef>

#include "binxml/binxml.h"

namespace evtx::detail {

template <class Names>
class EventShapeSink final : public Sink {
public:
    explicit EventShapeSink(Names names) : names_(names) {}
    bool hasSystem = false;

    void StartElement(const Name& name) override {
        Named(name);
        ++depth_;
        if (depth_ == 1) inEvent_ = name.Is("Event");
        else if (depth_ == 2 && inEvent_ && name.Is("System")) hasSystem = true;
    }
    void StartAttribute(const Name& name) override { Named(name); }
    void EndAttribute() override {}
    void CloseStart() override {}
    void CloseEmpty() override { Pop(); }
    void EndElement() override { Pop(); }
    void Text(const std::uint8_t*, std::size_t) override {}
    void Substitution(const Value&, bool) override {}
    void CData(const std::uint8_t*, std::size_t) override {}
    void CharRef(std::uint16_t) override {}
    void EntityRef(const Name& name) override { Named(name); }
    void ProcessingInstruction(const Name& target, const std::uint8_t*, std::size_t) override { Named(target); }

    Names& names() { return names_; }

private:
    void Named(const Name& n) {
        if (names_(n)) stop = true;
    }
    void Pop() {
        if (depth_) --depth_;
        if (depth_ == 0) inEvent_ = false;
    }
    Names names_;
    std::size_t depth_ = 0;
    bool inEvent_ = false;
};

}  // namespace evtx::detail
