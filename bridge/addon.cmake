# Node addon
