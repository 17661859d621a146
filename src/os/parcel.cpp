/*
 * Writes append to the end of mData while reads move mPos forward through the same bytes, so
 * values must be read in the order they were written. A read checks that enough bytes are left
 * before it copies.
 */
#include "os/parcel.h"

#include <cstring>

namespace android {
namespace {

// Rounds up to a multiple of four: 5 gives 8, and 8 stays 8.
size_t Padded(size_t len)
{
    return (len + 3) & ~static_cast<size_t>(3);
}

}  // namespace

void Parcel::setData(const uint8_t *buffer, size_t len)
{
    mData.assign(buffer, buffer + len);
    mPos = 0;
}

void Parcel::pad()
{
    mData.resize(Padded(mData.size()), 0);
}

void Parcel::writeInt32(int32_t value)
{
    uint8_t bytes[4];
    memcpy(bytes, &value, sizeof(bytes));
    mData.insert(mData.end(), bytes, bytes + sizeof(bytes));
}

// The length word counts UTF-16 units without the terminator. In an empty parcel "ab" takes 4 + (2
// + 1) * 2 = 10 bytes, which pad() brings to 12.
void Parcel::writeString16(const String16 &value)
{
    writeInt32(static_cast<int32_t>(value.size()));
    size_t start = mData.size();
    mData.resize(start + (value.size() + 1) * sizeof(char16_t), 0);
    if (!value.empty()) {
        memcpy(mData.data() + start, value.data(), value.size() * sizeof(char16_t));
    }
    pad();
}

void Parcel::writeNullString16()
{
    writeInt32(-1);
}

void Parcel::writeInterfaceToken(const String16 &descriptor)
{
    writeInt32(0);  // strict-mode policy
    writeString16(descriptor);
}

status_t Parcel::readInt32(int32_t *value) const
{
    if (mPos + sizeof(int32_t) > mData.size()) {
        return NOT_ENOUGH_DATA;
    }
    memcpy(value, mData.data() + mPos, sizeof(int32_t));
    mPos += sizeof(int32_t);
    return OK;
}

status_t Parcel::readBool(bool *value) const
{
    int32_t raw = 0;
    status_t status = readInt32(&raw);
    if (status == OK) {
        *value = raw != 0;
    }
    return status;
}

status_t Parcel::readString16(String16 *value) const
{
    int32_t len = 0;
    status_t status = readInt32(&len);
    if (status != OK) {
        return status;
    }
    // mPos already stands past the length word, so the value after a null string can be read next.
    if (len == -1) {
        return UNEXPECTED_NULL;
    }
    if (len < 0) {
        return BAD_VALUE;
    }
    size_t bytes = (static_cast<size_t>(len) + 1) * sizeof(char16_t);
    if (bytes > mData.size() - mPos) {
        return NOT_ENOUGH_DATA;
    }
    String16 text(static_cast<size_t>(len), u'\0');
    if (len > 0) {
        memcpy(&text[0], mData.data() + mPos, static_cast<size_t>(len) * sizeof(char16_t));
    }
    mPos += Padded(bytes);
    // The last string may come without its padding; mPos then stops at the end of the data.
    if (mPos > mData.size()) {
        mPos = mData.size();
    }
    *value = std::move(text);
    return OK;
}

// Steps over the policy word without comparing it. On success mPos stands at the first value after
// the token.
bool Parcel::enforceInterface(const String16 &descriptor) const
{
    int32_t policy = 0;
    String16 token;
    return readInt32(&policy) == OK && readString16(&token) == OK && token == descriptor;
}

}  // namespace android
