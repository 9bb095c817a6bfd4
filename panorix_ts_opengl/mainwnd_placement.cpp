// Saving the main window's placement when it changed.
#include "app_data_folder.h"
#include "mainwnd.h"

void CMainWnd::StoreWindowPlacement() {
  const WindowPlacement current = CurrentPlacement();
  if (current == m_storedPlacement) return;
  if (current.IsMinimizedState()) return;
  m_storedPlacement = current;
  SaveWindowPlacement(WindowPlacementPath(platform::AppDataFolder(), kPlacementFileName), current);
}
