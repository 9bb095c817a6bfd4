#pragma once
// The shell hooks both programs install once their main window exists.
class CResourceManager;

// Hands the window's picture cache to the graphic store (a later login finds pushed
// pictures there by hash) and gives the edit fields the window layer's clipboard and I-beam.
void InstallWindowShellServices(CResourceManager* resourceCache);
