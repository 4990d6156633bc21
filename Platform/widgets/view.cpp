/*
 * Builds the nodes of the view tree: each free function starts from a default View, sets its kind
 * and fills the fields that kind uses, leaving the others at their defaults. The background and
 * overlay modifiers are here too; they consume the view they are called on and return it with one
 * more modifier.
 */
#include "Platform/widgets/view.h"

namespace platform::widgets {

// The content is held by a shared pointer to const, so copies of the view share it. Modifier needs
// the pointer because it is declared before View is complete.
View View::background(View content) && {
  return std::move(*this).with(modifier::Background{std::make_shared<const View>(std::move(content))});
}

View View::overlay(View content) && {
  return std::move(*this).with(modifier::Overlay{std::make_shared<const View>(std::move(content))});
}

namespace {

View stack(View::Kind kind, Alignment alignment, std::optional<double> spacing, std::vector<View> children) {
  View v;
  v.kind = kind;
  v.alignment = alignment;
  v.spacing = spacing;
  v.children = std::move(children);
  return v;
}

}  // namespace

View vstack(Alignment alignment, std::optional<double> spacing, std::vector<View> children) {
  return stack(View::Kind::vstack, alignment, spacing, std::move(children));
}

View hstack(Alignment alignment, std::optional<double> spacing, std::vector<View> children) {
  return stack(View::Kind::hstack, alignment, spacing, std::move(children));
}

// Children lie on top of each other, so there is no spacing to pass on.
View zstack(Alignment alignment, std::vector<View> children) {
  return stack(View::Kind::zstack, alignment, std::nullopt, std::move(children));
}

View text(std::string content) {
  View v;
  v.kind = View::Kind::text;
  v.text = std::move(content);
  return v;
}

View dateText(support::Date date, DateStyle style) {
  View v;
  v.kind = View::Kind::date;
  v.date = date;
  v.dateStyle = style;
  return v;
}

View symbol(std::string systemName) {
  View v;
  v.kind = View::Kind::symbol;
  // The symbol's name goes into the same field as a text's content; kind tells them apart.
  v.text = std::move(systemName);
  return v;
}

View shape(Shape s) {
  View v;
  v.kind = View::Kind::shape;
  v.shape = s;
  return v;
}

View spacer(std::optional<double> minLength) {
  View v;
  v.kind = View::Kind::spacer;
  v.minLength = minLength;
  return v;
}

View gradient(LinearGradient g) {
  View v;
  v.kind = View::Kind::gradient;
  v.gradient = std::move(g);
  return v;
}

View empty() { return zstack(Alignment::center, {}); }

}  // namespace platform::widgets
