#pragma once

namespace dorvex::desktop {

// Supplies the GTK window, tray and dialogs to the host (SetWindowToolkit).
void InstallGtkToolkit();

}  // namespace dorvex::desktop
