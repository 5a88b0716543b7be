// The database framework's messages. Each text is defined once here and raised by the check
// that needs it, in the framework or in an engine; "%s" and "%d" are filled with Format.
#pragma once

namespace dbconsts {

// Callers compare or show these texts as they stand, and the placeholders are filled by position,
// so reordering the words of a message can also mean reordering its arguments.
inline constexpr const char* SDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* SDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char* SDataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr const char* SDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr const char* SNotEditing = "Dataset is not in edit mode.";
inline constexpr const char* SFieldReadOnly = "Field '%s' cannot be modified";
inline constexpr const char* SFieldIsReadOnly = "Field %s is read only";
inline constexpr const char* SFieldNotFound = "Field '%s' not found";
inline constexpr const char* SFieldRequired = "Field '%s' must have a value";
// The field name comes first, then the type that was asked for.
inline constexpr const char* SFieldAccessError = "Cannot access field '%s' as type %s";
// Takes the value, the field name, the low bound and the high bound, all as text. With 300, Qty, 0
// and 255 it reads "300 is not a valid value for field 'Qty'. The allowed range is 0 to 255".
inline constexpr const char* SFieldRangeError =
    "%s is not a valid value for field '%s'. The allowed range is %s to %s";
// The rejected value goes first and the field name second, the reverse of SFieldAccessError, where
// the field leads.
inline constexpr const char* SInvalidBoolValue = "'%s' is not a valid boolean value for field '%s'";
inline constexpr const char* SRecordNotFound = "Record not found";
inline constexpr const char* SIndexNotFound = "Index '%s' not found";
// The repeated name comes first, then what already contains it.
inline constexpr const char* SDuplicateName = "Duplicate name '%s' in %s";
inline constexpr const char* SCircularDataLink = "Circular datalinks are not allowed";
inline constexpr const char* SDataSetMissing = "Field '%s' has no dataset";
inline constexpr const char* SNoBlobStream = "Field '%s' cannot be read as a blob";
inline constexpr const char* SSelfMasterDetail = "Selfreferencing master/detail relations not allowed.";
inline constexpr const char* SCantIndexOnField = "Can't index on field %s";

}  // namespace dbconsts
