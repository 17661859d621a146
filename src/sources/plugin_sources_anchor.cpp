// Keeps the plugin object library non-empty until the first plugin joins it.
