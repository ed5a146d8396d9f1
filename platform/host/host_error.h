// The run time's error object, as programs and controls know it: a number and a description,
// and the resume-next mode. It is the raised error of platform/base, which the component
// layer reports without knowing the host.
#pragma once

#include "platform/base/raised_error.h"

namespace qv::host {

using HostError = base::RaisedError;
namespace error_number = base::error_number;
using base::resumeNext;

}  // namespace qv::host
