// A flat buffer of typed values in the control interface's wire form: 32-bit integers,
// booleans as integers, UTF-16 strings with their length (-1 for null) padded to four
// bytes, and the interface token. One owner at a time; not synchronised.
#ifndef VANTRIX_OS_PARCEL_H
#define VANTRIX_OS_PARCEL_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "os/errors.h"
#include "os/string16.h"

namespace android {

class Parcel {
  public:
    Parcel() = default;

    const uint8_t *data() const { return mData.data(); }
    size_t dataSize() const { return mData.size(); }
    size_t dataPosition() const { return mPos; }
    void setDataPosition(size_t pos) const { mPos = pos; }
    void setData(const uint8_t *buffer, size_t len);

    void writeInt32(int32_t value);
    void writeBool(bool value) { writeInt32(value ? 1 : 0); }
    void writeString16(const String16 &value);
    void writeNullString16();
    // Strict-mode policy word and the interface descriptor.
    void writeInterfaceToken(const String16 &descriptor);
    // The reply header of a call that raised no exception.
    void writeNoException() { writeInt32(0); }

    status_t readInt32(int32_t *value) const;
    status_t readBool(bool *value) const;
    // UNEXPECTED_NULL for a null string, NOT_ENOUGH_DATA / BAD_VALUE for a broken one.
    status_t readString16(String16 *value) const;
    // True when the next values are the expected interface token.
    bool enforceInterface(const String16 &descriptor) const;

  private:
    void pad();

    std::vector<uint8_t> mData;
    mutable size_t mPos = 0;
};

}  // namespace android

#endif  // VANTRIX_OS_PARCEL_H
