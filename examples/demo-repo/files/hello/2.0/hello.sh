#!/bin/sh
echo "Hello from the Nimbra demo repository (hello 2.0)"
