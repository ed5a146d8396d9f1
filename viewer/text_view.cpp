#include "viewer/text_view.h"

namespace qv::viewer {
namespace {

constexpr int kText1Left = 75;
constexpr int kText1Top = 120;
constexpr int kText1Width = 6810;
constexpr int kText1Height = 2925;

}  // namespace

QPlainTextEdit* createText1(QWidget* form) {
  // A plain-text document lays out only the blocks it shows, so a file of many lines opens
  // at once; one long line is laid out whole, which is what the size limit is measured on.
  auto* text = new QPlainTextEdit(form);
  text->setObjectName("Text1");
  text->setGeometry(pixels(kText1Left), pixels(kText1Top), pixels(kText1Width),
                    pixels(kText1Height));
  text->setLineWrapMode(QPlainTextEdit::NoWrap);
  text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text->setPlainText("Text1");
  return text;
}

}  // namespace qv::viewer
