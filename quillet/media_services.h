#pragma once
// The configurator's media server, as the viewer has it: created by the start-up, reached
// through the surfaces' level and processor hooks and the controller's 20300 and 20162 (the
// main window's intercom audio is the shared CIntercomAudio). The configurator configures no
// voice detector, so the server never has one.

// Creates the media server and installs its adapters (start-up, before the main window);
// the other removes them and deletes it.
void CreateConfiguratorMediaServer();
void DeleteConfiguratorMediaServer();
