"""The package version: the version of the component it was made with."""

__version__ = "1.0.0"
