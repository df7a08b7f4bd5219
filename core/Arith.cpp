#include "core/Arith.h"

namespace orvalis {

namespace {
const char* FaultText(TMathFault AFault)
{
    switch (AFault) {
        case TMathFault::mfInvalidOp:
            return "Invalid floating point operation";
        case TMathFault::mfZeroDivide:
            return "Floating point division by zero";
        case TMathFault::mfOverflow:
            return "Floating point overflow";
    }
    return "Floating point error";
}
}  // namespace

EMathError::EMathError(TMathFault AFault) : std::runtime_error(FaultText(AFault)), FFault(AFault) {}

EMathError::EMathError(TMathFault AFault, const std::string& AWhere)
    : std::runtime_error(std::string(FaultText(AFault)) + " in " + AWhere), FFault(AFault)
{
}

void RaiseMathError(TMathFault AFault)
{
    throw EMathError(AFault);
}

}  // namespace orvalis
