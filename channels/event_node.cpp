#include "channels/event_node.h"

#include <stdexcept>
#include <utility>

EventNode::EventNode(std::wstring displayName_, std::wstring path_, uint32_t flags_)
    : displayName(std::move(displayName_)), path(std::move(path_)), flags(flags_) {}

namespace {

std::pair<const wchar_t*, const wchar_t*> FixedFolderTexts(uint32_t flags) {
    switch (flags) {
        case NodeFlags::RootKind: return {RootDisplayName, RootPath};
        case NodeFlags::WindowsLogsKind: return {WindowsLogsDisplayName, WindowsLogsPath};
        case NodeFlags::ServiceLogsKind: return {ServiceLogsDisplayName, ServiceLogsPath};
        default: throw std::invalid_argument("EventNode: not a fixed folder kind");
    }
}

}  // namespace

EventNode::EventNode(uint32_t fixedFolderFlags)
    : EventNode(FixedFolderTexts(fixedFolderFlags).first, FixedFolderTexts(fixedFolderFlags).second,
                fixedFolderFlags) {}
