@echo off
rem Changes the Zelvane configuration: the setup program reads ZELVANE.SET
rem in this directory and shows its main menu.
zvsetup
