#!/bin/sh
echo "Hello from the Nimbra demo repository (hello 1.10.0)"
