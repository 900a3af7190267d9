"""The test school: workstation simulator and the school-sim control command."""
