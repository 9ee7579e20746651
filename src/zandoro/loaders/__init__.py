"""The loader plug-ins that zandoro ships; importing a module registers its loader."""
