#include "standin/api/api_result.h"

namespace standin {
namespace {
thread_local DWORD failure;
}  // namespace

DWORD& CallFailure() { return failure; }

}  // namespace standin
