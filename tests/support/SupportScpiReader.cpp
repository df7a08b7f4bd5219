/*
 * Splits bytes that arrive in any pieces into answer lines made of fields. Next scans from the
 * start of the buffer on each call and collects fields in a local list. It erases the consumed
 * bytes and hands the fields over only once a '\n' ends the line. While the line is incomplete it
 * returns false and leaves the buffer as it was, so bytes appended by Add are taken in on a later
 * call.
 */
#include "support/SupportScpiReader.h"

namespace orvalis::test {

bool TScpiReader::Next(std::vector<TScpiField>& AFields)
{
    std::vector<TScpiField> fields;
    std::size_t pos = 0;
    while (true) {
        if (pos >= FBuffer.size())
            return false;
        TScpiField field;
        // A block header is '#', one digit n, then n digits of length; for "#15hello\n" n is 1,
        // the length 5, the data "hello", and the '\n' after it ends the line.
        if (FBuffer[pos] == '#') {
            // The header first, then exactly the bytes it announces, then the separator.
            if (pos + 2 > FBuffer.size())
                return false;
            const char digits = FBuffer[pos + 1];
            if (digits < '1' || digits > '9')
                throw std::runtime_error("block header without a length");
            const std::size_t n = std::size_t(digits - '0');
            if (pos + 2 + n > FBuffer.size())
                return false;
            std::size_t length = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const char c = FBuffer[pos + 2 + i];
                if (c < '0' || c > '9')
                    throw std::runtime_error("block length is not a number");
                length = length * 10 + std::size_t(c - '0');
            }
            const std::size_t start = pos + 2 + n;
            // The +1 keeps room for the separator that must follow the data, so reading
            // FBuffer[pos] below stays inside the buffer.
            if (start + length + 1 > FBuffer.size())
                return false;
            field.Block = true;
            field.Data = FBuffer.substr(start, length);
            pos = start + length;
            if (FBuffer[pos] != ';' && FBuffer[pos] != '\n')
                throw std::runtime_error("no separator after a block");
        } else {
            // Each '"' toggles quoting, and while quoted, ';' and '\n' do not end the field.
            bool quoted = false;
            std::size_t end = pos;
            while (end < FBuffer.size() && (quoted || (FBuffer[end] != ';' && FBuffer[end] != '\n'))) {
                if (FBuffer[end] == '"')
                    quoted = !quoted;
                ++end;
            }
            // Reaching the end without a separator means the line is not whole yet.
            if (end >= FBuffer.size())
                return false;
            field.Data = FBuffer.substr(pos, end - pos);
            pos = end;
        }
        fields.push_back(std::move(field));
        // Moves pos past the separator; only '\n' ends the answer, while ';' goes on to the next
        // field.
        if (FBuffer[pos++] == '\n')
            break;
    }
    FBuffer.erase(0, pos);
    AFields = std::move(fields);
    return true;
}

}  // namespace orvalis::test
