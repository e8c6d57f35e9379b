#!/usr/bin/env python3
"""Ostrel's Instagram worker: one action for one account folder per run."""
