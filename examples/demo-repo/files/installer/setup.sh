#!/bin/sh
echo "Nimbra Package Manager installer 1.0.16 (demo): nothing to install"
