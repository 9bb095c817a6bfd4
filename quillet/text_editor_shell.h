#pragma once
// Wires the code editor to the configurator's main window: its glyph atlases and its key
// focus. Called once at start-up, with the surface classes.
void InstallTextEditorShell();
