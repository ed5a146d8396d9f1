// A Qt header of the public API that needs more than Qt Core.
#include <QtWidgets/QWidget>
