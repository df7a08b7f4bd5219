#pragma once
// The reading side of an IEEE 488.2 client, as instrument-control libraries do it: answers end
// with "\n", fields are separated by ';', and a field that starts with '#' is a definite-length
// binary block (#<digits><length><bytes>) read by its header, whatever bytes it holds. Quoted
// strings may hold ';'. Bytes arrive in any pieces; a line is taken once it is whole.
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::test {

struct TScpiField {
    bool Block = false;
    std::string Data;  // a block's bytes, or the field's text
};

class TScpiReader {
public:
    void Add(std::string_view ABytes) { FBuffer.append(ABytes); }
    // The next whole answer line, its fields; false while it has not all arrived. Raises
    // std::runtime_error for a malformed answer (a bad block header, no separator after a block).
    bool Next(std::vector<TScpiField>& AFields);
    std::size_t Buffered() const { return FBuffer.size(); }

private:
    std::string FBuffer;
};

}  // namespace orvalis::test
