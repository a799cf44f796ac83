// The text EvtGetExtendedStatus returns: why the calling thread's last
// query was refused.
#pragma once

#include <string>

namespace standin {

void SetExtendedStatus(const std::string& text);

}  // namespace standin
