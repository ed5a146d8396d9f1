// A shared library without the component exports.
extern "C" int notAComponent() {
  return 0;
}
