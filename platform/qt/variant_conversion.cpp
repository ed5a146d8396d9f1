/*
 * Converts values between component variants and Qt variants by switching on the type tag, in both
 * directions. Objects travel inside a DispatchRef, whose ComPtr holds the reference.
 */
#include "platform/qt/variant_conversion.h"

namespace qv::qt {

QVariant toQVariant(const com::Variant& raw) {
  const com::Variant value = raw.dereferenced();
  switch (value.type()) {
    case com::VT_BSTR:
      return QString::fromStdU16String(value.asString().value_or(std::u16string()));
    case com::VT_BOOL:
      // Compares with VARIANT_FALSE, so any nonzero value counts as true, not just -1.
      return value.boolVal != com::VARIANT_FALSE;
    case com::VT_I2:
      return static_cast<int>(value.iVal);
    case com::VT_I4:
      return static_cast<int>(value.lVal);
    case com::VT_DISPATCH:
      return QVariant::fromValue(DispatchRef{com::ComPtr<com::IDispatch>(value.pdispVal)});
    case com::VT_UNKNOWN: {
      com::ComPtr<com::IDispatch> object;
      if (value.punkVal != nullptr) {
        value.punkVal->QueryInterface(com::IDispatch::kIid, object.putVoid());
      }
      // An object without IDispatch, or a null one, still yields a DispatchRef, with a null
      // pointer inside, not an empty QVariant.
      return QVariant::fromValue(DispatchRef{object});
    }
    default:
      return {};
  }
}

com::Variant toVariant(const QVariant& value) {
  if (value.canConvert<DispatchRef>() && value.metaType() == QMetaType::fromType<DispatchRef>()) {
    return com::Variant::fromDispatch(value.value<DispatchRef>().object.get());
  }
  switch (value.metaType().id()) {
    case QMetaType::Bool:
      return com::Variant::fromBool(value.toBool());
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
      // Short integers widen here, so a VT_I2 that went through toQVariant comes back as VT_I4.
      return com::Variant::fromI4(value.toInt());
    case QMetaType::QString:
      return com::Variant::fromString(value.toString().toStdU16String());
    default:
      return {};
  }
}

}  // namespace qv::qt
