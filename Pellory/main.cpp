// pellory: the widget extension. The widget host drives everything after the bundle's main.
#include "Pellory/widget_bundle.h"
#include "Platform/widgets/widget_host.h"

int main(int argc, char** argv) { return platform::widgets::widgetBundleMain<pellory::KivoWidgetBundle>(argc, argv); }
