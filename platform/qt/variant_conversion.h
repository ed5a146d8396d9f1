// Between the component layer's variants and Qt's: strings are QString, Booleans bool,
// integers int, objects DispatchRef. Anything else converts to an empty QVariant / VT_EMPTY.
#pragma once

#include <QVariant>

#include "platform/com/dispatch.h"
#include "platform/com/variant.h"

namespace qv::qt {

// An object reference in a QVariant, for arguments and results that are objects (the
// records of QVControls, an oDirectID).
struct DispatchRef {
  com::ComPtr<com::IDispatch> object;
};

QVariant toQVariant(const com::Variant& value);
com::Variant toVariant(const QVariant& value);

}  // namespace qv::qt

Q_DECLARE_METATYPE(qv::qt::DispatchRef)
